#pragma once
// The command sentences of the network, topside and deck-unit sonars: "$PKVL,..." commands
// out, "$..KV,..." replies in. Builders return the text up to and including '*'; the
// transport adds the checksum and CR LF. Readers take a parser holding one reply.
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"

#include <ctime>
#include <string>
#include <vector>

class CNMEAParser;

namespace sonarcmd {

// Who writes SONAR,SET, which decides its fields after the range delay.
enum class SetLayout {
    FirstGeneration,   // frequency in Hz, samples, second sampling value; range + 0.01
    SecondGeneration,  // frequency in kHz, two empty fields, left and right transducer
    DeckUnit,          // kHz, samples, second value, transducers; range + 0.01; "MAX" allowed
    Topside,           // samples, second value
};

// How a SONAR,SETTINGS reply continues after the range delay.
enum class SettingsLayout {
    FirstGenerationHz,   // frequency in Hz, samples, second value
    FirstGenerationKHz,  // frequency in kHz, samples, second value
    SecondGeneration,    // (unread), samples, second value, left, right transducer
    Topside,             // samples, second value
};

enum class Reply {
    None,  // not a KV reply, or a form nobody knows
    Settings,
    ListFrequency,
    ListTransducers,
    ListPingRate,
    ListRange,
    ListRangeDelay,
    ListSamples,
    CommSettings,
    Polo,
    Version,
    Synced,
    StatsChanAvg,
};

// A major version of 2 or more speaks the second generation.
constexpr int kSecondGenerationMajor = 2;
inline bool IsSecondGeneration(int major) { return major >= kSecondGenerationMajor; }

// "$PKVL," + text + "*".
std::string Command(const char* text);

const char* ModeWord(int mode, bool allowMax = false);
const char* PowerWord(int power);
int ModeFromWord(const char* word);
int PowerFromWord(const char* word);

// The kHz value for the SET's frequency field: the left list's entry at the requested left
// index, else the right list's at the right index, else 0. An index outside its list is no
// entry.
int SelectedFrequencyKHz(const CSonarSettings& settings, const CSonarCaps& caps);

// The fastest ping rate that range plus delay allow: two-way travel at 1500 m/s plus 5 ms.
double MaxPingRate(double rangeM, double rangeDelayM);
// Lowers the requested ping rate to that limit.
void LimitPingRate(CSonarSettings& settings);

std::string BuildSet(SetLayout layout, const CSonarSettings& settings, const CSonarCaps& caps);
// From a broken-down UTC time; the seconds are written as "%02.02f" writes them.
std::string BuildSync(const std::tm& utc);
std::string BuildSync(std::time_t secondsSince1970);

// Metres of one-way travel at 1500 m/s as milliseconds.
inline double MetresToMs(double metres) { return metres / 1500.0 * 1000.0; }

// Field readers: a missing, empty or non-numeric field, and a number that is not finite,
// read as 0.
double FieldDouble(CNMEAParser& parser, int i);
int FieldInt(CNMEAParser& parser, int i);

// Which reply the parser holds; None unless field 0 is exactly "KV".
Reply Classify(CNMEAParser& parser);

// Fields 3 to 7 and then the layout's own. The first-generation layouts take as transducer
// indexes the last entry of each list with the reported frequency (0 when none matches).
void ReadSettings(CNMEAParser& parser, SettingsLayout layout, const CSonarCaps& caps, CSonarSettings& out);
// Both lists get one entry per frequency above 0 (index 0, 1; kHz; identifier 0).
void ReadFrequencyList(CNMEAParser& parser, CSonarCaps& caps);
// The left block after leftWord ("LEFT"), then "RIGHT"; a count is capped at the entries
// actually present.
void ReadTransducerList(CNMEAParser& parser, CSonarCaps& caps, const char* leftWord = "LEFT");
// Fields 4 and 5.
void ReadMinMax(CNMEAParser& parser, double& minimum, double& maximum);
// Every field from 4 on; false (and out untouched) when there is none.
bool ReadSamples(CNMEAParser& parser, std::vector<int>& out);
// The deck unit's form: field 4 the smallest count (1 when missing, at least 100), field 5
// the largest (1024 when missing); the list is the largest, halved while above the smallest.
// False (and out untouched) when that leaves nothing.
bool ReadSampleRange(CNMEAParser& parser, std::vector<int>& out);
void ReadVersion(CNMEAParser& parser, int& major, int& minor, int& build);

} // namespace sonarcmd
