// The main frame's helm: at each navigation update the active line's figures for the towfish
// (with its layback) and the boat, shown in the helm and Status windows; the line's start and
// end logged as events of the survey being recorded; at the end of a line run while recording,
// the line marked run and the next one offered.
#include "app/MainFrame.h"

#include "app/StatusDlg.h"
#include "app/kit/MessageArgs.h"
#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "events/EventControlBar.h"
#include "events/LineEventList.h"
#include "plan/HelmWindow.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"

#include <QInputDialog>
#include <QStringList>

#include <cmath>
#include <filesystem>

namespace {

int AskNextLine(QWidget* parent, const TSurveyLines& lines, int finished, int offered)
{
    QStringList items{"None"};
    // Numbered: two lines may have one name.
    for (std::size_t i = 0; i < lines.plan.Lines().size(); ++i)
        items << QString("%1  %2%3")
                     .arg(i + 1)
                     .arg(QString::fromStdString(lines.plan.Lines()[i].name))
                     .arg(i < lines.run.size() && lines.run[i] ? " (run)" : "");
    const QString finishedName = QString::fromStdString(lines.plan.Lines()[static_cast<std::size_t>(finished)].name);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(parent, "Line Run",
                                                 QString("Line %1 is run. The line to run next:").arg(finishedName),
                                                 items, offered + 1, false, &ok);
    return ok ? static_cast<int>(items.indexOf(chosen)) - 1 : -1;
}

CMainFrame::NextLineChooser& Chooser()
{
    static CMainFrame::NextLineChooser chooser;
    return chooser;
}

} // namespace

void CMainFrame::SetNextLineChooser(NextLineChooser chooser)
{
    Chooser() = std::move(chooser);
}

bool CMainFrame::HelmTimeNow(double* time, int* ping)
{
    CDataManager* dm = router_.GetDataManager();
    if (!dm)
        return false;
    if (dm->IsRecording()) {
        // The newest fix the recorder has read back, and the newest ping not after it (those
        // before the fix in the file are read before it).
        const CNavElement* nav = dm->GetNavElement(dm->GetNavElementCount() - 1);
        if (!nav)
            return false;
        *time = nav->time;
        *ping = dm->GetSonarElementCount() - 1;
        while (*ping >= 0 && dm->GetSonarElement(*ping) && dm->GetSonarElement(*ping)->pingTime > *time)
            --*ping;
        return true;
    }
    const CSonarElement* shown = router_.GetPlaybackElement(0);
    if (!shown)
        return false;
    *time = shown->pingTime;
    *ping = shown->elementIndex;
    return true;
}

void CMainFrame::OnNavigationUpdate()
{
    double time = 0;
    int ping = -1;
    // Every ping shown between two fixes places the towfish at the same fix.
    if (!helmWatch_.HasActiveLine() || !HelmTimeNow(&time, &ping) || !std::isfinite(time) || time == lastHelmTime_)
        return;
    CDataManager* dm = router_.GetDataManager();
    CNavElement boat, towfish;
    bool layback = false;
    if (!dm->GetTowfishPosition(time, &boat, &towfish, &layback) || !towfish.IsPositionValid())
        return;
    const HelmFix fix{time, towfish.latitude, towfish.longitude, boat.IsPositionValid(), boat.latitude,
                      boat.longitude};
    lastHelmTime_ = time;
    lastHelmFix_ = fix;
    lastHelmPing_ = ping;
    helmWatch_.SetAllowedCrossTrack(router_.SurveyLinesSettings().AllowedCrossTrack);
    const HelmStep step = helmWatch_.Update(fix);
    ShowHelmFigures(step.figures);
    const HelmDeeds deeds = DeedsFor(step, dm->IsRecording());
    if (deeds.logStart)
        LogLineEvent(step.figures, fix, ping, true, false);
    if (deeds.logEnd) {
        LogLineEvent(step.figures, fix, ping, false, true);
        FinishLine(step.figures.line);
    }
}

void CMainFrame::ShowHelmFigures(const HelmFigures& figures)
{
    if (helmWindow_)
        helmWindow_->ShowFigures(figures);
    if (statusDlg_)
        statusDlg_->ShowLineGuidance(figures);
}

void CMainFrame::LogLineEvent(const HelmFigures& figures, const HelmFix& fix, int ping, bool start, bool completed)
{
    CDataManager* dm = router_.GetDataManager();
    if (!dm || !dm->IsRecording() || lineEvents_.FilePath().empty() || figures.line < 0)
        return;
    // The fix's time on the clock, from the ping shown then: the time the pings' clock kept.
    double realTime = 0;
    if (const CSonarElement* shown = ping >= 0 ? dm->GetSonarElement(ping) : nullptr;
        shown && shown->pingReferenceTime > 0)
        realTime = shown->pingReferenceTime + (fix.time - shown->pingTime);
    const CLineEvent e = MakeLineEvent(figures, fix, ping, realTime, start, completed);
    std::string why;
    if (!lineEvents_.Add(e, &why))
        SetStatusText("The line event was not saved: %s", why.c_str());
    if (eventBar_)
        eventBar_->GetLineEventList()->Add(lineEvents_.Events().back(), dm->GetFirstSyncTime());
}

void CMainFrame::FinishLine(int line)
{
    if (offeringNextLine_)
        return;
    TSurveyLines lines;
    GetSurveyLines(&lines);
    if (line < 0 || line >= static_cast<int>(lines.run.size()))
        return;
    lines.run[static_cast<std::size_t>(line)] = true;
    std::string why;
    if (!SetSurveyLines(&lines, &why)) {
        SetStatusText("Line %s could not be marked run: %s", lines.plan.Lines()[static_cast<std::size_t>(line)].name.c_str(),
                      why.c_str());
        return;
    }
    offeringNextLine_ = true;
    // Asked once this update is done: the question waits for the operator, and the view tick
    // that brought the fix must go on meanwhile. A post, so that a wait of the frame (New,
    // Close, an export) holds it until it ends.
    nextLineFinished_ = line;
    if (!PostMessage(kMsgOfferNextLine))
        offeringNextLine_ = false;
}

void CMainFrame::OfferNextLine(int finished)
{
    TSurveyLines lines;
    GetSurveyLines(&lines);
    const int offered = NextLineToRun(lines, finished);
    const int chosen = Chooser() ? Chooser()(lines, finished, offered) : AskNextLine(this, lines, finished, offered);
    offeringNextLine_ = false;
    // The lines may have changed while the question was open: the choice goes onto them.
    GetSurveyLines(&lines);
    if (chosen < -1 || chosen >= lines.plan.Count())
        return;
    if (chosen == lines.activeLine) {
        // The line just run, run again: watched from its start once more.
        if (chosen == finished)
            helmWatch_.Restart();
        return;
    }
    lines.activeLine = chosen;
    std::string why;
    if (!SetSurveyLines(&lines, &why))
        platform::AfxMessageBox(why, platform::MB_OK | platform::MB_ICONEXCLAMATION);
}

void CMainFrame::OpenLineEvents(const CSurvey* survey)
{
    std::string why;
    if (!lineEvents_.Open(survey ? survey->GetDocumentPath() : std::string(), &why)) {
        const std::string aside = std::filesystem::path(lineEvents_.AsidePath()).filename().string();
        const std::string after =
            aside.empty() ? std::string("No line event can be saved in this survey while it is there.")
                          : platform::Format("It will be renamed %s before the first line event is saved.", aside.c_str());
        platform::AfxMessageBox(platform::Format("The line events of \"%s\" could not be read: %s\n\n%s",
                                                 survey->GetName().c_str(), why.c_str(), after.c_str()),
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
    CDataManager* dm = router_.GetDataManager();
    if (eventBar_)
        eventBar_->GetLineEventList()->SetEvents(lineEvents_.Events(), dm ? dm->GetFirstSyncTime() : 0.0);
}
