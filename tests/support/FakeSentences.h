#pragma once
// The sonar's side of the "$PKVL" sentence protocol, for the fakes: framing written and
// checked by the letter of the protocol (not with the program's code), and the sonar's
// settings as a SET changes them and a SETTINGS reply reports them.
#include <string>
#include <vector>

namespace fakes::sentences {

// "$" + body + "*" + two upper-case hex digits of the XOR of the body + CR LF.
std::string Frame(const std::string& body);
// True for exactly that framing (a line taken up to and including its LF); body is the text
// between "$" and "*".
bool Unframe(const std::string& line, std::string& body);
std::vector<std::string> Split(const std::string& body);

// How a sender lays out SONAR,SET after field 7.
enum class SetLayout {
    FirstGeneration,   // 8 frequency Hz, 9 samples, 10 second sampling value
    SecondGeneration,  // 8 frequency kHz, 9 and 10 empty, 11 left, 12 right transducer index
    DeckUnit,          // 8 frequency kHz, 9 samples, 10 second value, 11 left, 12 right
    Topside,           // 8 samples, 9 second value
};
// How the sonar lays out SONAR,SETTINGS after field 7.
enum class ReplyLayout {
    FirstGenerationHz,   // 8 frequency Hz, 9 samples, 10 second value
    FirstGenerationKHz,  // 8 frequency kHz, 9 samples, 10 second value
    SecondGeneration,    // 8 frequency kHz (not read), 9 samples, 10 second value, 11 left, 12 right
    Topside,             // 8 samples, 9 second value
};

struct SonarState {
    std::string mode = "OFF", power = "OFF";
    double pingRate = 10.0, range = 50.0, rangeDelay = 0.0;
    int frequencyKHz = 455, samples = 1024, second = 0, left = 0, right = 0;
};

// Takes the fields of a SET (fields[0] is the address field) into the state; false for a
// SET that is not exactly its layout (field count, mode and power words, "%0.2f" reals,
// "%d" integers, empty fields where the layout has them), which changes nothing.
bool ApplySet(const std::vector<std::string>& fields, SetLayout layout, SonarState& state);
// "SONAR,SETTINGS,..." for the state.
std::string Settings(const SonarState& state, ReplyLayout layout);

struct Transducer {
    int kHz, id;
};
// What a sonar offers, as its LIST replies advertise it. A SET asking for anything else is
// refused: the sonar keeps its settings and reports them.
struct SonarLimits {
    double minPingRate, maxPingRate;
    double minRange, maxRange;            // metres
    double minRangeDelay, maxRangeDelay;  // metres
    std::vector<int> samples;             // the counts offered; empty: any in the span below
    int minSamples = 0, maxSamples = 0;
    std::vector<Transducer> left, right;  // one list for both sides when it has no others
};
// The fixed capabilities a first-generation sonar is taken to have (it lists only its
// frequencies), with its one transducer.
SonarLimits FirstGenerationLimits(int frequencyKHz);
// The LIST replies of a second-generation sonar for its limits ("SONAR,LIST,PINGRATE,0.5,40",
// the sample counts in the general layout or as smallest and largest); leftWord starts the
// left transducer block. Empty for any other command.
std::string ListReply(const std::string& command, const SonarLimits& limits, const std::string& leftWord,
                      bool samplesAsSpan);
// True when a SET taken by ApplySet asks only for what the sonar offers: ping rate, range and
// range delay within their limits (the 0.01 some layouts add to the range taken off), an
// offered sample count, transducer indexes within their lists, and a frequency of one of them.
bool Offers(const std::vector<std::string>& fields, SetLayout layout, const SonarLimits& limits);
// True for the fields of a clock setting exactly as "%02d%02d%02.02f,%02d,%02d,%04d" writes a
// real UTC time (fields[0] the time, then day, month and year, nothing after).
bool IsSyncTime(const std::vector<std::string>& fields);

} // namespace fakes::sentences
