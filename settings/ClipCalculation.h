#pragma once
// The arithmetic of the clip settings dialog: the clip length the operator accepted, the range
// checks of the nine hour, minute and second values, and the clip's start and end in seconds
// after the first SYNC, centred on the ping on display.
#include <array>
#include <string>

class CClipCalculation {
public:
    // Start hours, minutes, seconds; length hours, minutes, seconds; end hours, minutes, seconds.
    using Values = std::array<double, 9>;
    static constexpr Values kDefaults = {0, 0, 0, 0, 0, 10, 0, 0, 0};

    // How an edit's text reads: as strtod reads it (0 without a leading number).
    static double ReadNumber(const std::string& text);

    // The range checks; on success the values become the accepted ones. The error lines are
    // those the operator is shown after "Errors: \r\n".
    bool ValidateAndAccept(const Values& values, std::string* errors);
    const Values& GetAccepted() const { return m_accepted; }

    double GetHalfClipLength() const;
    // Seconds after the first SYNC; a start before it is 0, an end past the last SYNC stops
    // one second before it.
    double CalculateStart(double pingTime, double firstSyncTime) const;
    double CalculateEnd(double pingTime, double firstSyncTime, double lastSyncTime) const;
    // Whether a start and end make a clip.
    static bool IsClip(double start, double end) { return end > start; }

private:
    Values m_accepted = kDefaults;
};
