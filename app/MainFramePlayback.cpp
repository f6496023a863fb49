// The main frame's commands on what View 1 shows: its position, the waterfall and ping captures
// and the clip.
#include "app/MainFrame.h"

#include "app/PlaybackCommands.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "platform/Image.h"
#include "platform/MessageBox.h"
#include "recording/DataManager.h"
#include "recording/JumpToTimeDlg.h"
#include "res/Resource.h"
#include "settings/ClipsPage.h"
#include "waterfall/PingCapture.h"
#include "waterfall/WaterfallCapture.h"
#include "waterfall/WaterfallView.h"
#include "app/kit/FileFilters.h"

#include <QApplication>

#include <filesystem>

bool CMainFrame::SetPlaybackPosition(int index)
{
    // The position counts elements, not seconds; the two time commands below have their own ways
    // in.
    return playbackCommands_->SetPlaybackPosition(index);
}

bool CMainFrame::JumpToTime(double time)
{
    // The time goes on as it is given. The dialog's command uses JumpToElapsed instead, because
    // its seconds count from the first sync time.
    return playbackCommands_->JumpToTime(time);
}

void CMainFrame::JumpToTimeCommand()
{
    CDataManager* dm = router_.GetDataManager();
    if (!dm)
        return;
    CJumpToTimeDlg dialog(this);
    // The dialog opens at the ping on display, as seconds since the first sync time: a ping at
    // 1500 with a first sync at 1200 shows 300. With no ping on display the dialog keeps its own
    // starting value.
    if (const CSonarElement* shown = router_.GetPlaybackElement(0))
        dialog.SetTimeSeconds(shown->pingTime - dm->GetFirstSyncTime());
    if (CJumpToTimeDlg::RunModal(dialog) == CJumpToTimeDlg::IDOK)
        playbackCommands_->JumpToElapsed(dialog.GetTimeSeconds());
}

void CMainFrame::OnPlaybackCommand(UINT id)
{
    switch (id) {
    case ID_PLAYBACK_HOME: playbackCommands_->Home(); break;
    case ID_PLAYBACK_JUMP_TO: JumpToTimeCommand(); break;
    case ID_PLAYBACK_FAST_FORWARD: playbackCommands_->FastForward(); break;
    case ID_PLAYBACK_REVERSE: playbackCommands_->Reverse(); break;
    case ID_PLAYBACK_STOP: playbackCommands_->Stop(); break;
    default: break;
    }
}

namespace {

// Captures need something on display; the operator is told what is missing.
bool CanCapture(CDataManager* dm)
{
    // No data manager and a manager without a source count the same: there is nothing to capture.
    if (dm && dm->GetSourceType() != SourceType::None)
        return true;
    platform::AfxMessageBox("Please load a survey or file first.", platform::MB_ICONEXCLAMATION | platform::MB_OK);
    return false;
}

} // namespace

void CMainFrame::OnWaterfallCapture()
{
    // The view is tested first, so a missing view ends the command without a message, while a
    // missing source is reported by CanCapture.
    if (!waterfallView_ || !CanCapture(router_.GetDataManager()))
        return;
    platform::CImage image;
    // The image is made before the file dialog opens, so the file shows the waterfall as it was
    // when the command was given, even if playback moves on meanwhile.
    if (!MakeWaterfallCaptureImage(waterfallView_->Raster(), &image)) {
        platform::AfxMessageBox("Failed to convert the image to 24 bit color.\n");
        return;
    }
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.defaultExtension = "bmp";
    request.filter = filefilter::kImages;
    const std::vector<std::string> paths = platform::ShowFileDialog(request);
    if (paths.empty() || paths.front().empty())
        return;
    const std::string& path = paths.front();
    // The format is worked out from the path the operator settled on, which need not end in the
    // default bmp.
    if (!image.Save(path, WaterfallCaptureFormat(path)))
        platform::AfxMessageBox(platform::Format("Failed to save image file => %s. Error(%s)\n", path.c_str(),
                                                 image.GetLastError().c_str()));
}

void CMainFrame::OnPingCapture()
{
    if (!CanCapture(router_.GetDataManager()))
        return;
    // This is asked before the dialog, so that nobody picks a file name for a ping that is not
    // there.
    if (!router_.GetPlaybackElement(0)) {
        platform::AfxMessageBox("There is no ping on display to capture.", platform::MB_ICONEXCLAMATION | platform::MB_OK);
        return;
    }
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.title = "Save Ping Capture";
    request.defaultExtension = "csv";
    request.filter = filefilter::kCsv;
    const std::vector<std::string> paths = platform::ShowFileDialog(request);
    if (paths.empty() || paths.front().empty())
        return;
    // The position may have moved while the dialog was open: the ping on display now.
    CDataManager* dm = router_.GetDataManager();
    const CSonarElement* element = router_.GetPlaybackElement(0);
    if (!dm || !element)
        return;
    // Qt stacks override cursors, so this call needs exactly one restore. A return added between
    // the two would leave the wait cursor on; the restore also comes before the message boxes.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const PingCaptureResult result =
        WritePingCapture(paths.front(), ReadPingCaptureColumns(dm, *element, router_.ImageAdjustmentSettings(0)));
    QApplication::restoreOverrideCursor();
    if (result == PingCaptureResult::CreateFailed)
        platform::AfxMessageBox("Failed to create the file.");
    else if (result == PingCaptureResult::WriteFailed)
        platform::AfxMessageBox(platform::Format("Failed to write the file => %s.", paths.front().c_str()));
}

void CMainFrame::OnMakeClip()
{
    CDataManager* dm = router_.GetDataManager();
    if (!dm || dm->GetSourceType() == SourceType::None) {
        platform::AfxMessageBox("Please load a survey or file first.", platform::MB_ICONEXCLAMATION | platform::MB_OK);
        return;
    }
    // The page is made at the first clip and kept, so later clips work with the same object.
    if (!clipsPage_)
        clipsPage_ = std::make_unique<CClipsPage>(this);
    CClipsPage::RunModal(*clipsPage_);
    const double start = clipsPage_->m_calculatedStart;
    const double end = clipsPage_->m_calculatedEnd;
    const CSonarElement* element = router_.GetPlaybackElement(0);
    // Written as a negated comparison so that a NaN in either time is refused too, along with an
    // empty or reversed span. The element is needed as well, because its time names the file.
    if (!element || !(end > start)) {
        platform::AfxMessageBox("Failed to save the clip.");
        return;
    }
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.title = "Save SDS Clip";
    request.defaultExtension = "SDS";
    request.filter = filefilter::kStream;
    // The suggested name takes the whole seconds of the ping on display, padded to eight digits:
    // 1234.9 gives CLIP_00001234.SDS.
    request.fileName = platform::Format("CLIP_%08lld.SDS", static_cast<long long>(element->pingTime));
    const std::vector<std::string> paths = platform::ShowFileDialog(request);
    if (paths.empty() || paths.front().empty())
        return;
    if (!dm->SaveClip(paths.front(), start, end))
        platform::AfxMessageBox("Failed to save the clip.");
}
