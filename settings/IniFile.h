#pragma once
// INI files read and written with Windows' private-profile rules: section and key names
// compare without regard to case, names and values are trimmed, a value in matching
// quotes loses them; writing keeps every other line and comment and replaces the file
// through a temporary one beside it.
#include <cstddef>
#include <string>

// The value (at most size - 1 characters), or the default (its trailing blanks removed)
// when the file, section or key is missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t size,
                                    const std::string& path);
// The value's leading decimal integer (0 when it has none), or the default when missing.
int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path);
// Sets key=value in the section, adding the section or key when missing and creating the
// file. Names and values cannot hold line breaks; a key cannot hold "=" or start with "["
// or ";", a section cannot hold "]".
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

// The process's working directory, in which the sonar INI files lie ("." when it cannot
// be read).
std::string GetCurrentFolder();

class CIniFile {
public:
    // The file is the name in the folder.
    void SetFile(const std::string& fileName, const std::string& folder);
    const std::string& GetPath() const { return m_path; }

    // True with the value (or the non-empty default) when at least one character came
    // back; out is untouched otherwise.
    bool ReadString(const std::string& section, const std::string& key, std::string& out,
                    const std::string& defaultValue = std::string()) const;
    // ReadString, then the text's leading number as a float.
    bool ReadFloat(const std::string& section, const std::string& key, float* out,
                   const std::string& defaultValue = std::string()) const;
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;
    // Six decimals ("%0.6f").
    bool WriteFloat(const std::string& section, const std::string& key, float value) const;

private:
    std::string m_path;
};
