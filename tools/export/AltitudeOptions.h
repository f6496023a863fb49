#pragma once
// The altitude source and the bottom tracker's values as the commands take them: the stored
// altitude source group unless given on the command line.
#include "ExportCommon.h"

#include "settings/SettingsReg.h"

#include <optional>
#include <string>

namespace exportcli {

class AltitudeOptions {
public:
    explicit AltitudeOptions(Options& options)
        : m_source(options.Value("altitude-source", "altimeter|track|either",
                                 "the altitude used: the sonar's altimeter, the bottom track, or the altimeter while "
                                 "valid else the track; default: the stored choice")),
          m_sensitivity(options.Number("sensitivity", "1..100", "the bottom tracker's sensitivity; default: stored")),
          m_blanking(options.Number("blanking", "M", "metres after the transmit the tracker ignores; default: stored")),
          m_least(options.Number("least-altitude", "M", "the least altitude the tracker takes (m); default: stored"))
    {
    }

    // The group as stored with what the command line gives over it; false with the reason for
    // a value that is no choice or out of its range.
    bool Read(CAltitudeSourceSettings* settings, std::string* why) const
    {
        CAltitudeSourceSettingsReg stored;
        stored.SetRegistryPath(AltitudeSourceRegistryPath());
        stored.Load();
        CAltitudeSourceSettings s = stored;
        if (m_source) {
            if (*m_source == "altimeter")
                s.Source = static_cast<int>(AltitudeSource::Altimeter);
            else if (*m_source == "track")
                s.Source = static_cast<int>(AltitudeSource::BottomTrack);
            else if (*m_source == "either")
                s.Source = static_cast<int>(AltitudeSource::AltimeterElseTrack);
            else
                return Refuse(why, "--altitude-source takes altimeter, track or either, not \"" + *m_source + "\"");
        }
        if (m_sensitivity) {
            if (!(*m_sensitivity >= 1 && *m_sensitivity <= 100))
                return Refuse(why, "--sensitivity takes a number from 1 to 100");
            s.Sensitivity = static_cast<int>(*m_sensitivity);
        }
        if (m_blanking) {
            if (!(*m_blanking >= 0 && *m_blanking <= 1000))
                return Refuse(why, "--blanking takes metres from 0 to 1000");
            s.Blanking = *m_blanking;
        }
        if (m_least) {
            if (!(*m_least >= 0 && *m_least <= 1000))
                return Refuse(why, "--least-altitude takes metres from 0 to 1000");
            s.LeastAltitude = *m_least;
        }
        s.Validate();
        *settings = s;
        return true;
    }

private:
    static bool Refuse(std::string* why, const std::string& text)
    {
        if (why)
            *why = text;
        return false;
    }

    const std::optional<std::string>& m_source;
    const std::optional<double>& m_sensitivity;
    const std::optional<double>& m_blanking;
    const std::optional<double>& m_least;
};

} // namespace exportcli
