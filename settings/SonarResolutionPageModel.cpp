/*
 * Converts between the resolution group and what the page's controls show. One table ties each
 * slider position to a virtual resolution and a maximum flag; PositionOf searches it and
 * ApplyPosition indexes it, so both directions agree. The across-track text has its own strict
 * parser.
 */
#include "settings/SonarResolutionPageModel.h"

#include "platform/Format.h"
#include "settings/SonarCaps.h"
#include "settings/SonarResolutionSettings.h"

#include <cctype>
#include <climits>

namespace {

struct TPosition {
    int virtualResolution;
    bool useMax;
};
// The index is the slider position, so the table needs one entry for each value from kMinPosition
// to kMaxPosition.
constexpr TPosition kPositions[] = {{64, false}, {128, false}, {256, false}, {512, false}, {1024, true}};
constexpr int kMiddle = 2;

} // namespace

// The flag wins over the number: 256 with the flag set gives 4. Without the flag, 512 gives 3 and
// 300 falls back to 2.
int CSonarResolutionPageModel::PositionOf(const CSonarResolutionSettings& settings)
{
    if (settings.UseMaxAlongTrackResolution)
        return kMaxPosition;
    for (int p = kMinPosition; p <= kMaxPosition; ++p)
        if (kPositions[p].virtualResolution == settings.VirtualAcrossTrackResolution)
            return p;
    return kMiddle;
}

void CSonarResolutionPageModel::ApplyPosition(int position, CSonarResolutionSettings* settings)
{
    if (!settings)
        return;
    // A position outside the range takes the middle entry, which keeps the index inside the table.
    const TPosition& p = kPositions[position >= kMinPosition && position <= kMaxPosition ? position : kMiddle];
    settings->VirtualAcrossTrackResolution = p.virtualResolution;
    settings->UseMaxAlongTrackResolution = p.useMax;
}

std::vector<std::string> CSonarResolutionPageModel::SampleCountEntries(const CSonarCaps& caps)
{
    std::vector<std::string> entries;
    for (int count : caps.SampleCounts)
        entries.push_back(platform::Format("%d", count));
    return entries;
}

// Accepts surrounding spaces and one sign, so " +512 " gives 512, while "12a", "-5", "0" and an
// empty text are refused.
bool CSonarResolutionPageModel::ParseAcrossTrack(const std::string& text, int* value, std::string* error)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-'))
        negative = text[begin++] == '-';
    long long number = 0;
    bool digits = begin < end;
    for (std::size_t i = begin; i < end && digits; ++i) {
        // Checking against INT_MAX after each digit stops 2147483648 at its last digit and keeps
        // the long long itself from overflowing on longer input.
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            digits = false;
        else if ((number = number * 10 + (text[i] - '0')) > INT_MAX)
            digits = false;
    }
    if (!digits || negative || number <= 0) {
        if (error)
            *error = "The across-track resolution \"" + text.substr(0, 40) +
                     "\" is not valid.  Please enter a number of samples per channel greater than 0.";
        return false;
    }
    if (value)
        *value = static_cast<int>(number);
    return true;
}
