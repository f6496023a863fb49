/*
 * Turns sonar settings into "$PKVL" command text and parsed "KV" replies back into settings and
 * capabilities. A reply first goes through Classify, and its result tells the caller which reader
 * fits. The sentence layouts differ by sonar family, so BuildSet and ReadSettings handle a common
 * start and then branch on the layout. Frequency lists have to be read before first-generation
 * settings, because those report a frequency that is looked up in the lists. Nothing is kept
 * between calls: all state is in the parser, settings and caps passed in.
 */
#include "sonar/SonarSentences.h"

#include "navigation/NMEAParser.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonarcmd {

namespace {

// One value of a transducer entry: index, kHz, identifier.
constexpr int kEntryFields = 3;

int LastIndexWithFrequency(const std::vector<TTransducer>& list, int kHz)
{
    // Starts at 0, so a list without the frequency gives the same answer as a match on its first
    // entry. The scan runs to the end, which lets the last of several equal frequencies win.
    int found = 0;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].Frequency == kHz)
            found = static_cast<int>(i);
    return found;
}

// Reads "count, entries..." starting at the count field; returns the field after the block.
int ReadTransducerBlock(CNMEAParser& parser, int countField, std::vector<TTransducer>& out)
{
    out.clear();
    const int fields = parser.GetFieldCount();
    int count = FieldInt(parser, countField);
    // Whole entries that fit after the count field: with the count in field 5 and 12 fields in
    // total, (12 - 6) / 3 = 2. Clamping to this keeps a count that is too large or negative from
    // driving the loop.
    const int present = std::max(0, (fields - (countField + 1)) / kEntryFields);
    count = std::clamp(count, 0, present);
    int f = countField + 1;
    for (int i = 0; i < count; ++i, f += kEntryFields)
        out.push_back({FieldInt(parser, f), FieldInt(parser, f + 1), FieldInt(parser, f + 2)});
    // Points just past the entries taken, which is where the caller looks for the next block's
    // word.
    return f;
}

} // namespace

std::string Command(const char* text)
{
    return std::string("$PKVL,") + (text ? text : "") + "*";
}

const char* ModeWord(int mode, bool allowMax)
{
    switch (mode) {
    case 1: return "MANUAL";
    case 2: return "AUTO";
    // Mode 3 is written as MAX for the deck unit; the other layouts do not pass allowMax and get
    // OFF.
    case 3: return allowMax ? "MAX" : "OFF";
    default: return "OFF";
    }
}

const char* PowerWord(int power)
{
    return power == 1 ? "ON" : "OFF";
}

int ModeFromWord(const char* word)
{
    if (CNMEAParser::CompareText(word, "AUTO"))
        return 2;
    if (CNMEAParser::CompareText(word, "MANUAL"))
        return 1;
    // Words matching neither, MAX included, read as mode 0.
    return 0;
}

int PowerFromWord(const char* word)
{
    return CNMEAParser::CompareText(word, "ON") ? 1 : 0;
}

int SelectedFrequencyKHz(const CSonarSettings& settings, const CSonarCaps& caps)
{
    // The index comes from the settings and may not suit the current lists, so one outside its
    // list yields 0 and the search moves on to the right side.
    auto at = [](const std::vector<TTransducer>& list, int index) {
        if (index < 0 || static_cast<size_t>(index) >= list.size())
            return 0;
        return list[static_cast<size_t>(index)].Frequency;
    };
    const int left = at(caps.PortTransducers, settings.LeftTransducerIndex);
    if (left > 0)
        return left;
    const int right = at(caps.StbdTransducers, settings.RightTransducerIndex);
    return right > 0 ? right : 0;
}

double MaxPingRate(double rangeM, double rangeDelayM)
{
    // Range 100 m plus delay 50 m gives 150 / 1500 * 2 = 0.2 s of travel, 0.205 s with the 5 ms,
    // so about 4.88 pings per second. The 5 ms also keep the divisor above zero when range and
    // delay are both 0, where the limit is 200.
    return 1.0 / ((rangeM + rangeDelayM) / 1500.0 * 2.0 + 0.005);
}

void LimitPingRate(CSonarSettings& settings)
{
    const double limit = MaxPingRate(settings.Range, settings.RangeDelay);
    if (settings.PingRate > limit)
        settings.PingRate = limit;
}

// Writes the fields shared by the layouts first, then the layout's own. Topside with mode 2, power
// 1, ping rate 10, range 50, no delay, 1024 samples and second value 1 gives
// "$PKVL,SONAR,SET,AUTO,ON,10.00,50.00,0.00,1024,1*". The ping rate is written as given, so
// LimitPingRate has to be called beforehand if the limit is to hold.
std::string BuildSet(SetLayout layout, const CSonarSettings& s, const CSonarCaps& caps)
{
    // For these two layouts a range of 50 goes out as 50.01; the settings themselves are not
    // changed.
    const bool plusHundredth = layout == SetLayout::FirstGeneration || layout == SetLayout::DeckUnit;
    std::string out = "$PKVL,SONAR,SET,";
    out += ModeWord(s.Mode, layout == SetLayout::DeckUnit);
    out += ',';
    out += PowerWord(s.Power);
    out += platform::Format(",%0.2f,%0.2f,%0.2f", s.PingRate, plusHundredth ? s.Range + 0.01 : s.Range,
                            s.RangeDelay);
    const int kHz = SelectedFrequencyKHz(s, caps);
    switch (layout) {
    case SetLayout::FirstGeneration:
        // In Hz: long arithmetic, since a kHz value near INT_MAX must not wrap.
        out += platform::Format(",%lld,%d,%d", static_cast<long long>(kHz) * 1000, s.Samples, s.SampleParam);
        break;
    case SetLayout::SecondGeneration:
        // The two empty fields stand where the deck unit layout has its samples and second value,
        // so the transducer indexes keep the same positions.
        out += platform::Format(",%d,,,%d,%d", kHz, s.LeftTransducerIndex, s.RightTransducerIndex);
        break;
    case SetLayout::DeckUnit:
        out += platform::Format(",%d,%d,%d,%d,%d", kHz, s.Samples, s.SampleParam, s.LeftTransducerIndex,
                                s.RightTransducerIndex);
        break;
    case SetLayout::Topside:
        out += platform::Format(",%d,%d", s.Samples, s.SampleParam);
        break;
    }
    out += '*';
    return out;
}

std::string BuildSync(const std::tm& t)
{
    // std::tm counts months from 0 and years from 1900, hence the + 1 and + 1900.
    return platform::Format("$PKVL,GENERAL,SYNC,%02d%02d%02.02f,%02d,%02d,%04d*", t.tm_hour, t.tm_min,
                            static_cast<double>(t.tm_sec), t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
}

std::string BuildSync(std::time_t secondsSince1970)
{
    std::tm t{};
    // Converts to UTC, not local time, as the other overload expects.
    gmtime_r(&secondsSince1970, &t);
    return BuildSync(t);
}

double FieldDouble(CNMEAParser& parser, int i)
{
    if (i < 0 || i >= parser.GetFieldCount())
        return 0.0;
    const double v = CNMEAParser::ToDouble(parser.GetField(i));
    // Infinity and NaN are turned into 0 so that they cannot spread into range and ping rate
    // calculations.
    return std::isfinite(v) ? v : 0.0;
}

int FieldInt(CNMEAParser& parser, int i)
{
    if (i < 0 || i >= parser.GetFieldCount())
        return 0;
    return CNMEAParser::ToInt(parser.GetField(i));
}

Reply Classify(CNMEAParser& parser)
{
    // Three fields are the least that hold the sender, the group and the word tested below.
    if (parser.GetFieldCount() < 3 || !parser.IsField("KV", 0))
        return Reply::None;
    auto is = [&](const char* text, int i) { return parser.IsField(text, i); };
    if (is("SONAR", 1)) {
        if (is("SETTINGS", 2))
            return Reply::Settings;
        if (is("LIST", 2)) {
            if (is("FREQUENCY", 3)) return Reply::ListFrequency;
            if (is("TRANSDUCERS", 3)) return Reply::ListTransducers;
            if (is("PINGRATE", 3)) return Reply::ListPingRate;
            if (is("RANGE", 3)) return Reply::ListRange;
            if (is("RANGEDELAY", 3)) return Reply::ListRangeDelay;
            if (is("SAMPLES", 3)) return Reply::ListSamples;
        }
        return Reply::None;
    }
    if (is("GENERAL", 1)) {
        if (is("POLO", 2)) return Reply::Polo;
        if (is("VERSION", 2)) return Reply::Version;
        if (is("SYNCED", 2)) return Reply::Synced;
        return Reply::None;
    }
    if (is("COMM", 1) && is("SETTINGS", 2))
        return Reply::CommSettings;
    if (is("STATS", 1) && is("CHANAVG", 2))
        return Reply::StatsChanAvg;
    return Reply::None;
}

// Overwrites the fields its layout carries and leaves the rest of out alone, so the caller can
// pass in its current settings. Missing numeric fields become 0.
void ReadSettings(CNMEAParser& parser, SettingsLayout layout, const CSonarCaps& caps, CSonarSettings& out)
{
    out.Mode = ModeFromWord(parser.GetField(3));
    out.Power = PowerFromWord(parser.GetField(4));
    out.PingRate = FieldDouble(parser, 5);
    out.Range = FieldDouble(parser, 6);
    out.RangeDelay = FieldDouble(parser, 7);
    switch (layout) {
    case SettingsLayout::FirstGenerationHz:
    case SettingsLayout::FirstGenerationKHz: {
        int kHz = FieldInt(parser, 8);
        // The lists hold kHz, so a reported 455000 has to become 455 before the lookup below can
        // match.
        if (layout == SettingsLayout::FirstGenerationHz)
            kHz /= 1000;
        out.Samples = FieldInt(parser, 9);
        out.SampleParam = FieldInt(parser, 10);
        out.LeftTransducerIndex = LastIndexWithFrequency(caps.PortTransducers, kHz);
        out.RightTransducerIndex = LastIndexWithFrequency(caps.StbdTransducers, kHz);
        break;
    }
    // Field 8 is skipped; this layout names the transducers by index, so no lookup in the lists is
    // needed.
    case SettingsLayout::SecondGeneration:
        out.Samples = FieldInt(parser, 9);
        out.SampleParam = FieldInt(parser, 10);
        out.LeftTransducerIndex = FieldInt(parser, 11);
        out.RightTransducerIndex = FieldInt(parser, 12);
        break;
    // No transducer fields in this layout: the two indexes in out keep their earlier values.
    case SettingsLayout::Topside:
        out.Samples = FieldInt(parser, 8);
        out.SampleParam = FieldInt(parser, 9);
        break;
    }
}

void ReadFrequencyList(CNMEAParser& parser, CSonarCaps& caps)
{
    caps.PortTransducers.clear();
    for (int i = 0; i < 2; ++i) {
        const int hz = FieldInt(parser, 4 + i);
        // The entry keeps its field number as its index even when the other field is skipped: 0
        // and 900000 give a single entry {1, 900, 0}.
        if (hz > 0)
            caps.PortTransducers.push_back({i, hz / 1000, 0});
    }
    caps.StbdTransducers = caps.PortTransducers;
}

void ReadTransducerList(CNMEAParser& parser, CSonarCaps& caps, const char* leftWord)
{
    // Without the left word the right block is looked for after the (unread) count field.
    int next = 6;
    if (parser.IsField(leftWord, 4))
        next = ReadTransducerBlock(parser, 5, caps.PortTransducers);
    else
        caps.PortTransducers.clear();
    // A missing right block clears the list, so entries from an earlier reply do not linger.
    if (parser.IsField("RIGHT", next))
        ReadTransducerBlock(parser, next + 1, caps.StbdTransducers);
    else
        caps.StbdTransducers.clear();
}

void ReadMinMax(CNMEAParser& parser, double& minimum, double& maximum)
{
    minimum = FieldDouble(parser, 4);
    maximum = FieldDouble(parser, 5);
}

bool ReadSamples(CNMEAParser& parser, std::vector<int>& out)
{
    const int fields = parser.GetFieldCount();
    if (fields <= 4)
        return false;
    // Cleared after the check above, so a reply without values leaves the previous list in place.
    out.clear();
    for (int i = 4; i < fields; ++i)
        out.push_back(FieldInt(parser, i));
    return true;
}

bool ReadSampleRange(CNMEAParser& parser, std::vector<int>& out)
{
    constexpr int kMaxValues = 256;
    const int fields = parser.GetFieldCount();
    // The floor of 100 also ends the halving below, since v drops under it long before it could
    // stay at 0.
    const int smallest = std::max(fields > 4 ? FieldInt(parser, 4) : 1, 100);
    const int largest = fields > 5 ? FieldInt(parser, 5) : 1024;
    std::vector<int> list;
    // The smallest count itself is left out: 1024 down to 256 lists 1024 and 512, while 1024 with
    // the default floor of 100 lists 1024, 512, 256 and 128.
    for (int v = largest; v > smallest && static_cast<int>(list.size()) < kMaxValues; v /= 2)
        list.push_back(v);
    if (list.empty())
        return false;
    out = std::move(list);
    return true;
}

void ReadVersion(CNMEAParser& parser, int& major, int& minor, int& build)
{
    major = FieldInt(parser, 3);
    minor = FieldInt(parser, 4);
    build = FieldInt(parser, 5);
}

} // namespace sonarcmd
