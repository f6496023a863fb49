// Fuzz entry for the INI reader and writer: any file reads without harm, names found in it
// read back as they are, and writing one key changes no other value.
#include "FuzzCommon.h"
#include "settings/IniFile.h"

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Text of blanks alone has to return early, since substr from npos would throw.
std::string Trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n\f\v";
    const std::size_t b = s.find_first_not_of(blanks);
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Every run in a process reuses this path; WriteBytes truncates, so nothing of the previous
    // input remains.
    const std::string path = (fuzz::ScratchDir() / "fuzz.ini").string();
    fuzz::WriteBytes(path, data, size);

    // The sections and keys as a reader would name them, taken from the text itself.
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    std::size_t pos = 0;
    // The cap of 16 names bounds the lookups, each of which is made before and after the write.
    while (pos < text.size() && names.size() < 16) {
        std::size_t nl = text.find('\n', pos);
        std::string line = Trimmed(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // "[ B ]" gives section "B"; keys above the first section get an empty section name. The
        // line is already trimmed, so '=' past position 0 means a key that is not empty.
        if (line.size() > 1 && line[0] == '[' && line.find(']') != std::string::npos)
            section = Trimmed(line.substr(1, line.find(']') - 1));
        else if (line.find('=') != std::string::npos && line.find('=') > 0)
            names.emplace_back(section, Trimmed(line.substr(0, line.find('='))));
    }
    std::vector<std::string> before;
    for (const auto& [s, k] : names) {
        // Kept at the same index as its name. Names the reader does not recognise do no harm, as
        // only a difference between the two lookups fails.
        before.push_back(GetPrivateProfileString(s, k, "<none>", 260, path));
        (void)GetPrivateProfileInt(s, k, -7, path);
    }

    const std::string value = "v" + std::to_string(size);
    fuzz::Check(WritePrivateProfileString("FuzzSection", "FuzzKey", value, path), "write");
    fuzz::Check(GetPrivateProfileString("FuzzSection", "FuzzKey", "", 260, path) == value, "written value reads back");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        // Ignores case, so "fuzzkey" counts as the key just written. Equal lengths are settled
        // first, which keeps j inside b.
        auto same = [](const std::string& a, const char* b) {
            if (a.size() != std::strlen(b))
                return false;
            // tolower is undefined for negative values, hence the unsigned char casts for bytes
            // above 127.
            for (std::size_t j = 0; j < a.size(); ++j)
                if (std::tolower(static_cast<unsigned char>(a[j])) != std::tolower(static_cast<unsigned char>(b[j])))
                    return false;
            return true;
        };
        // This value was meant to change: the third seed is 36 bytes, so its "old" becomes "v36"
        // while "kept" must stay.
        if (same(s, "FuzzSection") && same(k, "FuzzKey"))
            continue;
        fuzz::Check(GetPrivateProfileString(s, k, "<none>", 260, path) == before[i], "other values unchanged");
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    // The seeds cover a repeated key, sections differing only in case, a last line without a
    // newline, and a file already holding the written key.
    return {
        fuzz::Seed("[Sonar]\r\nPort = 5000\r\nName=\"quoted value\"\r\n; comment\r\n[Other]\r\nx=1\r\n"),
        fuzz::Seed("key=before any section\n[A]\n  [ B ]  \nk = v\nk=second\n[a]\nK=third"),
        fuzz::Seed("[FuzzSection]\nFuzzKey=old\nother=kept"),
    };
}
