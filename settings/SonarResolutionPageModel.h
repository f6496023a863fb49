#pragma once
// What the sonar resolution page offers and how the operator's choice becomes the resolution
// group, without a widget: the along-track trackbar's positions, the sample counts of the
// sonar's capabilities, and the checked reading of the across-track text.
#include <string>
#include <vector>

class CSonarCaps;
class CSonarResolutionSettings;

class CSonarResolutionPageModel {
public:
    static constexpr int kMinPosition = 0;   // "High Speed"
    static constexpr int kMaxPosition = 4;   // "High Resolution"

    // The trackbar position that shows a virtual across-track resolution (2 for any value
    // without a position of its own). A group that uses the maximum along-track resolution
    // shows the high resolution end.
    static int PositionOf(const CSonarResolutionSettings& settings);
    // Sets the virtual resolution and the maximum flag a position stands for.
    static void ApplyPosition(int position, CSonarResolutionSettings* settings);

    // The combo box's list: the sample counts the sonar offers, in its order.
    static std::vector<std::string> SampleCountEntries(const CSonarCaps& caps);

    // The across-track resolution typed or chosen: a whole number of samples above 0 (the
    // sonar's list is a suggestion; other counts are allowed). False with the operator's
    // message in error, leaving value as it was.
    static bool ParseAcrossTrack(const std::string& text, int* value, std::string* error);
};
