#pragma once
// A text log file limited in size and rotated into numbered files: log.txt, log0.txt,
// log1.txt ... Once every number up to the maximum exists they are replaced in turn from 0.
#include <cstdio>
#include <string>

class CFileRotator {
public:
    CFileRotator() = default;
    virtual ~CFileRotator();
    CFileRotator(const CFileRotator&) = delete;
    CFileRotator& operator=(const CFileRotator&) = delete;

    void Init(int maxSize, const std::string& fileName, int maxFiles);
    // Appends to the current file while it is below its limit, else rotates first.
    bool Open();
    // The characters written, or -1 when no file is open; rotates first when the file is full.
    int Write(const std::string& text);
    void Close();

    bool IsOpen() const { return m_file != nullptr; }
    const std::string& GetFileName() const { return m_fileName; }
    // The name of rotated file number i.
    std::string GetRotatedName(int i) const;

private:
    bool IsBelowLimit() const;
    void Rotate();
    void OpenForAppend();

    std::FILE* m_file = nullptr;
    int m_maxSize = 1024;
    std::string m_fileName;
    std::string m_baseName;
    std::string m_extension;
    int m_nextIndex = 0;
    int m_overwriteIndex = 0;
    int m_maxFiles = 10;
    int m_digits = 0;
};
