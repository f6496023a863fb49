#pragma once
// The program's frame made and shown as at start-up, its documents folder a fresh one, for the
// tests that work it as an operator does: commands from its menus, a recording opened through
// File > Open and read to its last ping.
#include "app/MainFrame.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "support/TestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace frametest {

class CRunningFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::Dialogs().Clear();
        documents.emplace(tmp.path());
        frame = std::make_unique<CMainFrame>();
        SetMainWindow(frame.get());
        ASSERT_TRUE(frame->Create());
        frame->ActivateFrame();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    }
    void TearDown() override
    {
        frame.reset();
        SetMainWindow(nullptr);
    }
    // The menu command, as its menu entry triggers it; false when it is not there or disabled.
    bool Command(UINT id)
    {
        QAction* action = frame->FindCommand(id);
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        return true;
    }
    // File > Open of the file, read until it holds that many pings.
    bool Open(const std::filesystem::path& file, int pings)
    {
        testsupport::Dialogs().fileAnswers.push_back({file.string()});
        if (!Command(ID_FILE_OPEN))
            return false;
        CDataManager& dm = frame->SurveyDataManager();
        return testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= pings && dm.IsReaderCaughtUp(); },
                                      20000);
    }

    testsupport::TempDir tmp;
    std::optional<testsupport::FreshDocumentsFolder> documents;
    std::unique_ptr<CMainFrame> frame;
};

} // namespace frametest
