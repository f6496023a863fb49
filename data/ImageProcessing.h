#pragma once
// The processing a waterfall view gives a ping's samples, held by name so that two values of
// one type (spreading and absorption, port and starboard) cannot trade places on the way to it.
// Left is port, right is starboard.

struct CImageProcessing {
    // Log expansion, range gain and normalisation: what every colour scale of the view starts
    // from, so that one ping processed serves every scale of the same gain.
    struct Gain {
        bool viewRaw = false;          // the samples as received, nothing else applies
        bool manualTVG = false;        // the three values below in place of the automatic gain
        int spreading = 0;             // 0..100
        int absorption = 0;            // 0..100
        int offset = 0;                // -100..100
        bool manualVideoGain = false;  // a side's video gain in place of the normalisation
        int leftVideoGain = 0;         // 0..100
        int rightVideoGain = 0;        // 0..100
        bool operator==(const Gain&) const = default;
    };
    // A side's colour scale: the processed values from min to max span the palette.
    struct Window {
        double min = 0.0;
        double max = 1.0;
    };

    Gain gain{};
    Window left{};
    Window right{};
};
