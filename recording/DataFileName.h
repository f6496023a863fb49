#pragma once
// A data file's name and number: how names split, how the recorder composes and numbers them,
// and which names it makes. Naming, rotation, order checks and the opening's sweep of empty
// files all read names here, so that they never disagree on where a name's number is.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace datafilename {

// "LINE.7_0042.sds" is {"LINE.7_", "0042", ".sds"}: the extension runs from the last full
// stop (empty without one), the digits end what precedes it, the head is the rest.
struct Parts {
    std::string head;
    std::string digits;
    std::string extension;

    std::string Stem() const { return head + digits; }
};

Parts Split(const std::string& name);

// The value of a name's digits; none when there are none, or too many to count with.
std::optional<long long> Number(const std::string& digits);

// The survey's own name for its data file n: prefix, n as at least four digits, ".sds".
std::string Automatic(const std::string& prefix, long long n);

// The name of a file started by hand: the stem in capitals, an underscore unless the stem
// ends in one, n as at least four digits (five past 9998: stored surveys carry them so) and
// the extension.
std::string Typed(const std::string& stem, long long n, const std::string& extension);

// The name a text typed for a file started by hand stands for: in small letters, ending in
// ".sds" ("Line" and "LINE.SDS" are "line.sds"). Bytes that are not UTF-8 are kept as they are,
// for the check below to refuse.
std::string TypedFileName(const std::string& typed);

// The one case rule of typed names, for every letter (not A to Z alone): "Линия" is "ЛИНИЯ" in
// capitals and "линия" in small letters. Bytes that are not UTF-8 are kept as they are.
std::string InCapitals(const std::string& text);
std::string InSmallLetters(const std::string& text);

// The number an earlier data file carries in a typed stem's series, when its name is the stem
// (case ignored), an optional underscore, digits and an extension: "LINE_0041.sds" is 41 of
// "line"; "LINEUP_0003.sds" and "LINE2_0005.sds" are not of it.
std::optional<long long> NumberInSeries(const std::string& stem, const std::string& name);

// The name with its number raised by one in as many digits ("FILE0009.sds" -> "FILE0010.sds"),
// head and extension kept; "_0001" added to a name without one. Past the highest number a
// series counts to, the name has more digits than Number reads, which WhyRefused refuses.
std::string Next(const std::string& name);
// The name with its number set to n, in at least as many digits as it had.
std::string WithNumber(const std::string& name, long long n);

// The highest number of a data file of the prefix's own numbering among names.
std::optional<long long> HighestAutomatic(const std::string& prefix, const std::vector<std::string>& names);
// The highest number among names of the same head and extension as name (case ignored: the
// disks surveys are carried on ignore it).
std::optional<long long> HighestInSeries(const std::string& name, const std::vector<std::string>& names);

// The stem of a data file's exports: its name in small letters without its last extension,
// whatever that is ("Line.7.SDS" -> "line.7"); a leading full stop starts a name, not an
// extension.
std::string ExportStem(const std::string& dataFileName);
// An export's name: the stem, "_NNN" for part NNN (part > 0) of a file split, the extension.
std::string ExportName(const std::string& stem, int part, const std::string& extension);

// The stems of one export run, which writes several files into one folder. Data files whose
// names differ only in case or extension share an export stem: each later one takes "-2",
// "-3" and so on after it, the first that no file of the run took (case ignored, as the
// disks surveys are carried on ignore it), so that no export of the run replaces another.
// Files an earlier run left in the folder are no concern here: an export replaces its
// namesake.
class ExportRun {
public:
    // The stem for the exports of a data file, taken for the rest of the run. longestTail is
    // what follows the stem in the longest name of its exports (".xtf", "_012.xtf"): a stem
    // that would make that name longer than a file name may be is cut short (between two
    // characters), and still differs from every stem taken before.
    std::string Take(const std::string& dataFileName, const std::string& longestTail = std::string());

private:
    std::vector<std::string> m_taken;
};

// What a name that is checked stands for: the reason names it so.
enum class NameOf {
    DataFile,   // a data file's whole name
    Prefix,     // the survey's data file prefix, checked as its first file
    Survey,     // the survey's name: its folder and its document
};

// Why the recorder makes no file (or folder) under this name, in words for the operator; empty
// when it does. Refused is what the survey document would not carry as it is (bytes that are
// not UTF-8, control characters, U+FFFE, U+FFFF), a path ("." or ".." or a name holding "/";
// "a..b" is a name), what FAT and exFAT disks cannot store, a name Windows keeps for a device
// (CON, NUL, COM1 and the like, with any extension), a leading full stop (listings, file
// dialogs and copies of "*" pass such a file over), a number past the highest a series counts
// to, and a name longer than 255 bytes (for a survey, its document's temporary file too).
std::string WhyRefused(const std::string& name, NameOf what = NameOf::DataFile);

// Whether the recorder of a survey with this prefix makes a data file so named: its own
// numbering, or the numbering of a typed name. A typed name ends in ".sds" unless it took
// another extension from a listed file of its series; listed gives the survey's file names
// and is asked only then.
bool IsRecorderName(const std::string& name, const std::string& prefix,
                    const std::function<std::vector<std::string>()>& listed);

} // namespace datafilename
