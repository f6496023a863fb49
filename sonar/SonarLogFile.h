#pragma once
// A plain appending log of a sonar link, kept in the per-user folder of the trace file.
// Each line starts with the reference clock's local time.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

class CSonarLogFile {
public:
    CSonarLogFile() = default;
    ~CSonarLogFile() { Close(); }
    CSonarLogFile(const CSonarLogFile&) = delete;
    CSonarLogFile& operator=(const CSonarLogFile&) = delete;

    // Opens (creating with owner-only access) the bare file name in the data folder and
    // writes the start line; false when it cannot, or when the name is a link.
    bool Open(const std::string& fileName);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

    // "<time> - <text>\n", flushed; nothing without an open file.
    void Line(const std::string& text);

    static std::filesystem::path PathOf(const std::string& fileName);
    // asctime's 24 characters in the local zone: "Mon Feb  3 07:08:09 2025".
    static std::string LocalTimeText(std::time_t seconds);

private:
    std::FILE* m_file = nullptr;
};
