/*
 * Reads and writes "key=value" settings in text files divided by "[section]" headers, in the
 * manner of the Windows profile calls. Nothing is cached: a read loads the file through ReadLines
 * and searches it with FindValue, and a write loads it again, changes or adds one line in memory
 * and puts the whole text back through ReplaceFile. CIniFile wraps these calls with a path, which
 * SetFile has to set before the reads and writes, and adds conversion for floats.
 */
#include "settings/IniFile.h"

#include "platform/Format.h"
#include "platform/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Size given to string reads, with one place counted for a terminator: a value comes back with at
// most 259 characters.
constexpr std::size_t kBufferChars = 260;

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n\f\v";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    std::size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Case is ignored for ASCII letters only. Bytes from 128 up, as in UTF-8 text, have to match
// exactly.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x < 128 && y < 128 && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return true;
}

struct Lines {
    std::vector<std::string> lines;  // without their line ends
    std::string eol = "\n";
};

std::optional<Lines> ReadLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    Lines result;
    // One "\r\n" anywhere sets the line end for the whole file, so a file with mixed ends is
    // written back uniformly.
    if (text.find("\r\n") != std::string::npos)
        result.eol = "\r\n";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.lines.push_back(line);
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return result;
}

// "[name]" (leading blanks allowed): the trimmed name.
std::optional<std::string> SectionName(const std::string& line)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] != '[')
        return std::nullopt;
    // A missing "]" does not spoil the header: "[Main" names the section Main.
    std::size_t close = t.find(']');
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// "key=value": the trimmed key and value. Comment lines (';' first) hold no key.
bool KeyValue(const std::string& line, std::string* key, std::string* value)
{
    std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == ';')
        return false;
    // The first "=" divides the line, so "a=b=c" gives the value "b=c". A ";" further along does
    // not start a comment: after the "=" it stays in the value.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    *key = Trim(line.substr(0, eq));
    if (value)
        *value = Trim(line.substr(eq + 1));
    return true;
}

// No result means that the file, section or key was not found; a key with nothing after its "="
// gives an empty string instead. GetPrivateProfileString and GetPrivateProfileInt use their
// default only in the first case.
std::optional<std::string> FindValue(const std::string& section, const std::string& key, const std::string& path)
{
    auto file = ReadLines(path);
    if (!file)
        return std::nullopt;
    std::string wantSection = Trim(section);
    std::string wantKey = Trim(key);
    bool inSection = false;
    for (const std::string& line : file->lines) {
        if (auto name = SectionName(line)) {
            // The first section of that name is the one read.
            if (inSection)
                return std::nullopt;
            inSection = SameName(*name, wantSection);
            continue;
        }
        std::string k, v;
        if (inSection && KeyValue(line, &k, &v) && SameName(k, wantKey)) {
            // One matching pair of quotes comes off after the trimming, which lets a value keep
            // blanks at its ends. The size test stops a lone quote from counting as both ends.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return std::nullopt;
}

bool HasLineBreak(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

// Writes the text to a temporary file beside the target and renames it over the target.
bool ReplaceFile(const std::string& path, const std::string& text)
{
    fs::path target(path);
    fs::path dir = target.parent_path();
    // The temporary file has to be in the target's directory, because rename works only within one
    // file system. There it swaps the files in one step, so a reader opening the path finds either
    // the old text or the new.
    std::string tmpl = (dir.empty() ? fs::path(".") : dir).string() + "/." + target.filename().string() + ".XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file with owner-only access, so the mode of an existing target is
    // carried over; a new target gets 0644.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    else
        fchmod(fd, 0644);
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        // write may take fewer bytes than asked or be interrupted by a signal; the loop goes on
        // from where it stopped.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Flushing before the rename keeps the target's name from pointing at text that has not
    // reached the disk if the system stops in between.
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmpl.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        std::remove(tmpl.c_str());
    return ok;
}

} // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, std::size_t size,
                                    const std::string& path)
{
    std::string value;
    if (auto found = FindValue(section, key, path)) {
        value = *found;
    } else {
        value = defaultValue;
        std::size_t end = value.find_last_not_of(" \t");
        value.erase(end == std::string::npos ? 0 : end + 1);
    }
    // Zero is handled first because size - 1 would wrap around to a huge limit.
    if (size == 0)
        return std::string();
    if (value.size() > size - 1)
        value.resize(size - 1);
    return value;
}

int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path)
{
    auto found = FindValue(section, key, path);
    if (!found)
        return defaultValue;
    // Text without leading digits gives 0, not the default, and "12abc" gives 12. The limits below
    // matter where long is wider than int.
    long v = std::strtol(found->c_str(), nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    std::string sec = Trim(section);
    std::string k = Trim(key);
    // These texts would not read back as one key in one section: a "]" would end the header early,
    // a "=" would split the key, a leading "[" or ";" would turn it into a header or comment, and
    // a line break would make two lines.
    if (sec.empty() || k.empty() || HasLineBreak(sec) || HasLineBreak(k) || HasLineBreak(value)
        || sec.find(']') != std::string::npos || k.find('=') != std::string::npos || k[0] == '[' || k[0] == ';') {
        TRACE("WritePrivateProfileString - refused [%s] %s", section.c_str(), key.c_str());
        return false;
    }

    Lines file;
    if (auto existing = ReadLines(path))
        file = *existing;
    else if (fs::exists(path))
        return false;  // there but unreadable: never replace it blindly

    std::vector<std::string>& lines = file.lines;
    std::string newLine = k + "=" + value;
    int sectionLine = -1;
    int lastContent = -1;  // last non-blank line of the section
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto name = SectionName(lines[i])) {
            // Only the first section of that name is searched, as in FindValue, so a written key
            // is where a read looks.
            if (sectionLine >= 0)
                break;
            if (SameName(*name, sec)) {
                sectionLine = static_cast<int>(i);
                lastContent = sectionLine;
            }
            continue;
        }
        if (sectionLine < 0)
            continue;
        std::string lineKey;
        if (KeyValue(lines[i], &lineKey, nullptr) && SameName(lineKey, k)) {
            // Keep the key's spelling as the file has it.
            lines[i] = lineKey + "=" + value;
            done = true;
        } else if (!Trim(lines[i]).empty()) {
            lastContent = static_cast<int>(i);
        }
    }
    if (!done) {
        if (sectionLine >= 0) {
            // The new key goes below the last non-blank line, so blank lines before the next
            // header stay there. With the header at index 3, keys at 4 and 5 and a blank at 6, it
            // is inserted at 6.
            lines.insert(lines.begin() + lastContent + 1, newLine);
        } else {
            // A blank line sets the new section off, unless the file is empty or already ends in
            // one.
            if (!lines.empty() && !Trim(lines.back()).empty())
                lines.push_back(std::string());
            lines.push_back("[" + sec + "]");
            lines.push_back(newLine);
        }
    }

    std::string text;
    for (const std::string& line : lines)
        text += line + file.eol;
    if (!ReplaceFile(path, text)) {
        TRACE("WritePrivateProfileString - failed to write %s", path.c_str());
        return false;
    }
    return true;
}

std::string GetCurrentFolder()
{
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    if (ec || p.empty())
        return ".";
    return p.string();
}

void CIniFile::SetFile(const std::string& fileName, const std::string& folder)
{
    // An absolute fileName replaces the folder, as the path operator defines.
    m_path = (fs::path(folder) / fileName).string();
}

bool CIniFile::ReadString(const std::string& section, const std::string& key, std::string& out,
                          const std::string& defaultValue) const
{
    std::string value = GetPrivateProfileString(section, key, defaultValue, kBufferChars, m_path);
    // An empty value counts as absent and leaves out unchanged; a missing key with a non-empty
    // default succeeds with that default.
    if (value.empty())
        return false;
    out = value;
    return true;
}

bool CIniFile::ReadFloat(const std::string& section, const std::string& key, float* out,
                         const std::string& defaultValue) const
{
    std::string text;
    if (!out || !ReadString(section, key, text, defaultValue))
        return false;
    *out = static_cast<float>(platform::ParseDouble(text.c_str()));
    return true;
}

bool CIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) const
{
    return WritePrivateProfileString(section, key, value, m_path);
}

bool CIniFile::WriteFloat(const std::string& section, const std::string& key, float value) const
{
    // Six decimals are kept, so 0.0000004 is written as 0.000000.
    std::string text = platform::Format("%0.6f", static_cast<double>(value));
    if (text.size() >= kBufferChars)
        return false;
    return WriteString(section, key, text);
}
