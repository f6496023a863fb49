#pragma once
// The frame's watch over the active line at each navigation update: the helm's figures, whether
// the towfish is off the line by more than allowed, and the moments the towfish comes onto the
// line and reaches its end (each told once for a line made active). Also the texts the helm
// window and the Status window show of the figures. No widgets.
#include "events/LineEvent.h"
#include "plan/HelmGuide.h"
#include "plan/SurveyLines.h"

#include <string>

class CUnitSettings;

struct HelmStep {
    HelmFigures figures;
    bool started = false;   // the towfish came onto the active line at this fix
    bool ended = false;     // the towfish ran the active line to its end at this fix
};

class CHelmWatch {
public:
    // Follows the lines in force. A new plan or another active line starts the watch of the
    // active one again; true when that drops a line the towfish had started and not ended.
    bool SetLines(const TSurveyLines& lines);
    // The active line watched from its start again, as when it is run once more.
    void Restart()
    {
        m_started = m_ended = false;
        m_last = HelmFigures();
    }
    // The allowed error of the settings group, which may change without the lines.
    void SetAllowedCrossTrack(double metres) { m_guide.SetAllowedCrossTrack(metres); }
    bool HasActiveLine() const { return m_guide.ActiveLine() >= 0; }
    int ActiveLine() const { return m_guide.ActiveLine(); }
    bool Started() const { return m_started; }
    // The towfish further off than allowed at the last fix.
    bool OffLine() const { return m_last.valid && m_last.offLine; }
    const HelmFigures& Last() const { return m_last; }

    HelmStep Update(const HelmFix& fix);

private:
    CHelmGuide m_guide;
    CSurveyPlan m_plan;
    bool m_started = false;
    bool m_ended = false;
    HelmFigures m_last;
};

// What a step asks of the frame. A survey played again shows its figures and logs nothing:
// only a line run now, while recording, is an event of the survey and marked run.
struct HelmDeeds {
    bool logStart = false;
    bool logEnd = false;     // the line run to its end: logged, marked run and the next offered
};
HelmDeeds DeedsFor(const HelmStep& step, bool recording);

// The event of the towfish at a fix on the figures' line, at the ping shown then; realTime is
// the fix's time on the clock (seconds since 1970).
CLineEvent MakeLineEvent(const HelmFigures& figures, const HelmFix& fix, int ping, double realTime, bool start,
                         bool completed);

// The line to offer after finished: the first after it in the order to run that is not run,
// else the first before it not run; -1 when every other line is run.
int NextLineToRun(const TSurveyLines& lines, int finished);

// The figures as the helm shows them, lengths in the length unit set.
struct HelmTexts {
    std::string line;
    std::string towfish;        // "20.0 m Right"
    std::string boat;
    std::string toEnd;
    std::string timeToEnd;      // "0:08:20"; "--" while the towfish does not close on the end
    std::string steer;          // "183°"
    std::string along;
};
HelmTexts MakeHelmTexts(const HelmFigures& figures, const CUnitSettings& units);
// A cross-track error as the helm shows it: the length, then "Right" (starboard of the line's
// direction) or "Left"; "On line" within a centimetre.
std::string CrossTrackText(double metres, const CUnitSettings& units);
