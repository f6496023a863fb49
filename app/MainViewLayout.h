#pragma once
// The rows of the main view (range ruler, A-mode, waterfall): which are shown and the last
// known height of each, read from the registry when the frame is created and written when
// it closes.
struct MainViewLayout {
    bool rangeRulerVisible = false;
    bool aModeVisible = false;
    int rowHeights[3] = {0, 0, 100};   // range ruler, A-mode, waterfall (pixels)

    // Reads "MainView\..."; missing values take their defaults (rows shown, collapsed).
    void Load();
    // Writes the flags and heights: a shown row with a height above 0 stores its current
    // height, any other stores its kept height; the waterfall stores its current height.
    void Save(const int currentHeights[3]) const;

    // The height each row is given when the layout is applied.
    int IdealHeight(int row) const;

    // The range ruler snaps back to this height when a drag leaves it anywhere but 0.
    static constexpr int kRangeRulerHeight = 32;
    // The A-mode row is never shown lower than this.
    static constexpr int kMinAModeHeight = 5;
};
