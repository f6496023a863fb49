/*
 * Takes data file names apart, composes and numbers them, checks them and gives out stems for
 * exports. Split cuts a name into head, digits and extension, and Number turns the digits into a
 * value; composing, counting on, searching a list for its highest number and recognising the
 * recorder's names build on these two. Comparisons that ignore case put both sides through
 * InSmallLetters first. WhyRefused holds a name against what disks and the survey document can
 * carry and words the reason for the operator. The functions work on their arguments and touch no
 * disk themselves; the one state kept is the list of stems an ExportRun has given out, so one
 * object must serve the whole run.
 */
#include "recording/DataFileName.h"

#include "platform/Format.h"
#include "recording/XmlWriter.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace datafilename {

namespace {

// More digits than a long long holds are no number.
constexpr std::size_t kMaxDigits = 18;
// In small letters, as names are lowered before they are compared with it. TypedFileName counts on
// its being four bytes long.
const char* const kOwnExtension = ".sds";
// What the file systems the survey folder may be on take in one name.
constexpr std::size_t kMaxNameBytes = 255;

// Text that is not UTF-8 has its A to Z mapped alone; the check refuses it anyway.
std::string AsciiCase(std::string s, bool capitals)
{
    // The casts matter: a byte above 0x7F may be negative as a char, and toupper and tolower are
    // undefined for such values.
    for (char& c : s)
        c = static_cast<char>(capitals ? std::toupper(static_cast<unsigned char>(c))
                                       : std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Recognises a name by composing it again: with the prefix "FILE", "FILE042.sds" reads as 42,
// Automatic gives "FILE0042.sds", and the two differ. The prefix is cut off before Split so that
// digits at its end do not run into the number.
bool IsAutomaticName(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const Parts parts = Split(name.substr(prefix.size()));
    const std::optional<long long> n = Number(parts.digits);
    return parts.head.empty() && n && *n > 0 && Automatic(prefix, *n) == name;
}

// Typed() gives a number of 9999 five digits; raised on a clash from 9998 it keeps four.
bool IsTypedNumber(const std::string& digits)
{
    // Composing the number again refuses wrong padding: "0042" passes, "42" and "00042" do not.
    // 9999 is the one value with two accepted spellings.
    const std::optional<long long> n = Number(digits);
    return n && *n > 0 && (digits == platform::Format("%04lld", *n) || (*n == 9999 && digits == "09999"));
}

// The code points of valid UTF-8 text.
std::vector<std::uint32_t> CodePoints(const std::string& text)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The first byte tells the length of the sequence, and 0x7F >> n keeps its value bits:
        // 0x1F for two bytes, 0x0F for three, 0x07 for four. The bytes C2 B9 give 2, then 2 << 6 |
        // 0x39 = 0xB9. The lengths are trusted, so the text must have passed IsValidUtf8 before.
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool IsControl(std::uint32_t cp)
{
    // The second range is why code points are tested and not bytes: 0x80 to 0x9F also occur as
    // later bytes of ordinary letters.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Windows opens these as devices, whatever follows the first full stop, and drops spaces
// before it: a folder or file so named cannot be opened there.
bool IsWindowsDeviceName(const std::string& name)
{
    // "con .sds" comes down to "con" and then "CON". Without a full stop find gives npos and the
    // whole name is taken.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = AsciiCase(base, true);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)
        return false;
    // The comparison above has made sure of three characters, so substr cannot throw. One digit
    // from 1 to 9 must be all that follows: "COM1" is a device, "COM0" and "COM10" are not.
    const std::string number = base.substr(3);
    // The superscript digits count as 1 to 3 there.
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

} // namespace

// The order of the checks counts: the UTF-8 check comes before CodePoints, which relies on it, and
// the empty check comes before last.back() is read. An empty prefix is allowed, as its files are
// simply "0001.sds" and so on.
std::string WhyRefused(const std::string& name, NameOf what)
{
    const char* subject = what == NameOf::Prefix ? "The data file prefix"
                          : what == NameOf::Survey ? "The survey name"
                                                   : "A file name";
    if (name.empty() && what != NameOf::Prefix)
        return what == NameOf::Survey ? "Please enter a name for the survey." : "Please enter a file name.";
    if (!xmldoc::IsValidUtf8(name))
        return platform::Format("%s holds bytes that are not text (not valid UTF-8).", subject);
    for (const std::uint32_t cp : CodePoints(name)) {
        if (IsControl(cp))
            return platform::Format("%s cannot hold control characters (a tab, a line break or the like).", subject);
        // The survey document cannot carry these: it would list another name.
        if (cp == 0xFFFE || cp == 0xFFFF)
            return platform::Format("%s cannot hold the character U+%04X, which the survey document cannot carry.",
                                    subject, static_cast<unsigned>(cp));
    }
    // "a..b" is a name; only these leave the folder.
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return platform::Format("%s is a name only: no folder and no \"..\".", subject);
    // Surveys leave the vessel on FAT and exFAT disks and Windows shares.
    if (const std::size_t at = name.find_first_of("<>:\"\\|?*"); at != std::string::npos)
        return platform::Format("%s cannot hold \"%c\": disks and shares that surveys are carried on "
                                "(FAT, exFAT, Windows) cannot store any of < > : \" / \\ | ? *.",
                                subject, name[at]);
    // The name can still be empty here when it is a prefix.
    if (!name.empty() && name.front() == '.')
        return platform::Format("%s cannot begin with a full stop: file listings, file dialogs and copies of a "
                                "folder's files pass such a file over.",
                                subject);
    // The folder is the survey name itself; files end in their extension.
    const std::string whole = what == NameOf::Prefix ? Automatic(name, 1) : what == NameOf::Survey ? name + ".xvy" : name;
    // A prefix is judged by its first file, so one that ends in a space passes: the number follows
    // it. The string is not empty for any of the three kinds, which back() needs.
    const std::string& last = what == NameOf::Survey ? name : whole;
    if (last.back() == '.' || last.back() == ' ')
        return platform::Format("%s cannot end in a full stop or a space: disks and shares that surveys are carried "
                                "on (FAT, exFAT, Windows) drop it, and the name would not be found again.",
                                subject);
    // The name with its extension is tested, so the prefix "nul." is refused: its first file would
    // be "nul.0001.sds", and what stands before the first full stop is a device.
    if (IsWindowsDeviceName(whole))
        return platform::Format("%s gives the name \"%s\", which Windows keeps for a device (CON, PRN, AUX, NUL, "
                                "CONIN$, CONOUT$, COM1 to COM9, COM\xC2\xB9 to COM\xC2\xB3, LPT1 to LPT9 and "
                                "LPT\xC2\xB9 to LPT\xC2\xB3, with any extension): the survey could not be opened "
                                "there once carried to it.",
                                subject, what == NameOf::Survey ? name.c_str() : whole.c_str());
    // Digits that end a prefix run together with the number: 14 of them and "0001" make 18 and
    // pass, 15 make 19 and are refused. A name that Next has carried past 18 nines is stopped here
    // too.
    if (what != NameOf::Survey && Split(whole).digits.size() > kMaxDigits)
        return what == NameOf::Prefix
                   ? std::string("The data file prefix ends in too many digits: the files numbered after it would "
                                 "count past the highest number a series of data files can carry.")
                   : platform::Format("The data file \"%s\" would be numbered past the highest number its series "
                                      "can carry: start the next file under another name.",
                                      name.c_str());
    // Bytes are counted, not letters. For a survey, whole includes the four bytes of ".xvy", which
    // the message further down takes off again to give the longest name the operator can type.
    if (whole.size() > kMaxNameBytes)
        return platform::Format("%s is too long: as a file name it would take %zu bytes, and a file name can have "
                                "at most %zu (a letter outside A to Z takes two to four bytes).",
                                subject, whole.size(), kMaxNameBytes);
    // The document is written through a temporary file beside it, whose name is longer still.
    if (what == NameOf::Survey && whole.size() + xmldoc::kTempNameExtraBytes > kMaxNameBytes)
        return platform::Format("%s is too long: it takes %zu bytes, and a survey name can have at most %zu (its "
                                "document is saved through a temporary file whose name is %zu bytes longer, and a "
                                "file name can have at most %zu; a letter outside A to Z takes two to four bytes).",
                                subject, name.size(), kMaxNameBytes - xmldoc::kTempNameExtraBytes - 4,
                                xmldoc::kTempNameExtraBytes + 4, kMaxNameBytes);
    return {};
}

Parts Split(const std::string& name)
{
    // The three parts put together again always give the name. ".sds" is all extension, and
    // "LINE.0042" has no digits, since what follows the last full stop belongs to the extension.
    Parts parts;
    const std::size_t dot = name.rfind('.');
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    std::size_t begin = end;
    while (begin > 0 && IsDigit(name[begin - 1]))
        --begin;
    parts.head = name.substr(0, begin);
    parts.digits = name.substr(begin, end - begin);
    parts.extension = name.substr(end);
    return parts;
}

std::optional<long long> Number(const std::string& digits)
{
    // Eighteen nines fit in a long long, so stoll cannot throw once these checks have passed.
    // Leading zeros count towards the eighteen.
    if (digits.empty() || digits.size() > kMaxDigits || !std::all_of(digits.begin(), digits.end(), IsDigit))
        return std::nullopt;
    return std::stoll(digits);
}

std::string Automatic(const std::string& prefix, long long n)
{
    return platform::Format("%s%04lld%s", prefix.c_str(), n, kOwnExtension);
}

std::string Typed(const std::string& stem, long long n, const std::string& extension)
{
    const bool ownUnderscore = !stem.empty() && stem.back() == '_';
    // 9998 gives "LINE_9998.sds" and 9999 gives "LINE_09999.sds". IsTypedNumber must accept
    // whatever widths are made here.
    return platform::Format(n > 9998 ? "%s%s%05lld%s" : "%s%s%04lld%s", InCapitals(stem).c_str(), ownUnderscore ? "" : "_",
                            n, extension.c_str());
}

std::optional<long long> NumberInSeries(const std::string& stem, const std::string& name)
{
    const std::string base = InSmallLetters(Split(name).Stem());
    // The length to skip is taken from the lowered stem, since a change of case can change how
    // many bytes a letter takes.
    const std::string lowerStem = InSmallLetters(stem);
    if (stem.empty() || base.compare(0, lowerStem.size(), lowerStem) != 0)
        return std::nullopt;
    std::size_t at = lowerStem.size();
    // One underscore is passed over, so "LINE__0003.sds" is not in the series of "line": "_0003"
    // is no number. When nothing follows the stem, Number gets an empty text and gives none.
    if (at < base.size() && base[at] == '_')
        ++at;
    return Number(base.substr(at));
}

std::string TypedFileName(const std::string& typed)
{
    // InSmallLetters would still lower A to Z in text that is not UTF-8, so such text goes round
    // it.
    std::string name = xmldoc::IsValidUtf8(typed) ? InSmallLetters(typed) : typed;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, kOwnExtension) != 0)
        name += kOwnExtension;
    return name;
}

std::string InCapitals(const std::string& text)
{
    // Qt's conversion replaces bytes that are not UTF-8, which would turn the name into another
    // one; such text therefore takes the ASCII path.
    return xmldoc::IsValidUtf8(text) ? QString::fromStdString(text).toUpper().toStdString() : AsciiCase(text, true);
}

std::string InSmallLetters(const std::string& text)
{
    return xmldoc::IsValidUtf8(text) ? QString::fromStdString(text).toLower().toStdString() : AsciiCase(text, false);
}

std::string Next(const std::string& name)
{
    Parts parts = Split(name);
    if (parts.digits.empty())
        return parts.Stem() + "_0001" + parts.extension;
    // Counted on in the text: a number of any length goes up, never round.
    std::size_t at = parts.digits.size();
    // "0999" becomes "0000" with at left on the first digit, which is then raised to give "1000".
    // With "9999" at reaches 0, and a 1 put in front gives "10000".
    while (at > 0 && parts.digits[at - 1] == '9')
        parts.digits[--at] = '0';
    if (at == 0)
        parts.digits.insert(0, 1, '1');
    else
        ++parts.digits[at - 1];
    return parts.head + parts.digits + parts.extension;
}

std::string WithNumber(const std::string& name, long long n)
{
    const Parts parts = Split(name);
    std::string digits = std::to_string(n);
    // "FILE0042.sds" set to 7 is "FILE0007.sds"; set to 12345 it grows to five digits. A name
    // without digits gets the bare number, with no underscore.
    if (digits.size() < parts.digits.size())
        digits.insert(0, parts.digits.size() - digits.size(), '0');
    return parts.head + digits + parts.extension;
}

std::string ExportStem(const std::string& dataFileName)
{
    std::string stem = InSmallLetters(dataFileName);
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.erase(dot);
    return stem;
}

std::string ExportName(const std::string& stem, int part, const std::string& extension)
{
    // Part 0 stands for an export that is not split and gets no number.
    return part > 0 ? platform::Format("%s_%03d%s", stem.c_str(), part, extension.c_str()) : stem + extension;
}

namespace {

// The longest start of text that takes at most room bytes, cut between two characters.
std::string Fitted(const std::string& text, std::size_t room)
{
    if (text.size() <= room)
        return text;
    // text[cut] is the first byte left out. While it is a later byte of a character, the cut moves
    // back to that character's first byte, so the whole character goes.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace

std::string ExportRun::Take(const std::string& dataFileName, const std::string& longestTail)
{
    // In small letters already: names alike but for case are equal here.
    const std::string stem = ExportStem(dataFileName);
    // The sizes are unsigned: without the comparison a long tail would wrap round to a huge room.
    const std::size_t room = kMaxNameBytes > longestTail.size() ? kMaxNameBytes - longestTail.size() : 0;
    std::string taken = Fitted(stem, room);
    // "Line.sds" and then "LINE.xtf" give "line" and "line-2". The stem is shortened to make way
    // for the mark, so the mark itself is never cut; it differs for each n, which ends the search.
    for (int n = 2; std::find(m_taken.begin(), m_taken.end(), taken) != m_taken.end(); ++n) {
        const std::string mark = "-" + std::to_string(n);
        taken = Fitted(stem, room > mark.size() ? room - mark.size() : 0) + mark;
    }
    m_taken.push_back(taken);
    return taken;
}

std::optional<long long> HighestAutomatic(const std::string& prefix, const std::vector<std::string>& names)
{
    std::optional<long long> highest;
    const std::string lowerPrefix = InSmallLetters(prefix);
    for (const std::string& name : names) {
        const std::string lower = InSmallLetters(name);
        if (lower.size() <= lowerPrefix.size() || lower.compare(0, lowerPrefix.size(), lowerPrefix) != 0)
            continue;
        // With the prefix cut off first, "S10042.sds" counts as 42 for the prefix "S1", not as
        // 10042. Unlike IsAutomaticName, this accepts any case and any padding, so "s142.SDS"
        // counts as 42 too.
        const Parts parts = Split(lower.substr(lowerPrefix.size()));
        if (!parts.head.empty() || parts.extension != kOwnExtension)
            continue;
        if (const std::optional<long long> n = Number(parts.digits); n && (!highest || *n > *highest))
            highest = n;
    }
    // None means that no name carried a number, which is not the same as a highest number of 0.
    return highest;
}

std::optional<long long> HighestInSeries(const std::string& name, const std::vector<std::string>& names)
{
    const Parts wanted = Split(InSmallLetters(name));
    std::optional<long long> highest;
    for (const std::string& other : names) {
        const Parts parts = Split(InSmallLetters(other));
        // The digits of name itself play no part, so it need not be in the list; if it is, it
        // counts like the others.
        if (parts.head != wanted.head || parts.extension != wanted.extension)
            continue;
        if (const std::optional<long long> n = Number(parts.digits); n && (!highest || *n > *highest))
            highest = n;
    }
    return highest;
}

bool IsRecorderName(const std::string& name, const std::string& prefix,
                    const std::function<std::vector<std::string>()>& listed)
{
    // The opening's sweep removes empty, unlisted files that pass here, so a looser match would
    // put files of other origin within its reach.
    if (IsAutomaticName(name, prefix))
        return true;
    // Typed names are in capitals and their extensions, as read from listed files, in small
    // letters.
    const Parts parts = Split(name);
    if (parts.head.empty() || parts.head.back() != '_' || InCapitals(parts.head) != parts.head ||
        InSmallLetters(parts.extension) != parts.extension || !IsTypedNumber(parts.digits))
        return false;
    if (parts.extension == kOwnExtension)
        return true;
    // Typed "line" and "line_" both give "LINE_": either may have met the listed file.
    const std::string stems[] = {parts.head, parts.head.substr(0, parts.head.size() - 1)};
    // A listed "line_0003.xtf" vouches for "LINE_0041.xtf". The test is whether there is a number,
    // so 0 counts as well. A head of "_" leaves an empty second stem, for which NumberInSeries
    // gives none.
    for (const std::string& file : listed())
        if (InSmallLetters(Split(file).extension) == parts.extension)
            for (const std::string& stem : stems)
                if (NumberInSeries(stem, file))
                    return true;
    return false;
}

} // namespace datafilename
