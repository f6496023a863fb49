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

// The number an earlier data file carries in a typed stem's series, when its name is the stem
// (case ignored), an optional underscore, digits and an extension: "LINE_0041.sds" is 41 of
// "line"; "LINEUP_0003.sds" and "LINE2_0005.sds" are not of it.
std::optional<long long> NumberInSeries(const std::string& stem, const std::string& name);

// The name with its number raised by one in as many digits ("FILE0009.sds" -> "FILE0010.sds"),
// head and extension kept; "_0001" added to a name without one.
std::string Next(const std::string& name);

// Whether the recorder of a survey with this prefix makes a data file so named: its own
// numbering, or the numbering of a typed name. A typed name ends in ".sds" unless it took
// another extension from a listed file of its series; listed gives the survey's file names
// and is asked only then.
bool IsRecorderName(const std::string& name, const std::string& prefix,
                    const std::function<std::vector<std::string>()>& listed);

} // namespace datafilename
