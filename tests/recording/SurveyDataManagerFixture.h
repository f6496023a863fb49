#pragma once
// Shared set-up of the survey data manager tests: a main window that records every message
// the manager announces, the documents folder inside a temporary folder, and a scripted
// new-survey dialog.
#include "RecordingFixture.h"
#include "app/kit/Messages.h"
#include "platform/Wnd.h"
#include "recording/SurveyDataManager.h"

#include <QStandardPaths>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace surveytest {

namespace fs = std::filesystem;

// Records every message, WM_COMMAND included, with the survey data manager's state at the
// moment it arrived.
class CMainRecorder : public CWnd {
public:
    struct Got {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    std::vector<Got> got;
    LRESULT answer = 0;

    CMainRecorder() { CreateHandle(); }
    int Count(UINT msg) const
    {
        int n = 0;
        for (const auto& g : got)
            n += g.msg == msg;
        return n;
    }
    std::vector<UINT> Numbers() const
    {
        std::vector<UINT> n;
        for (const auto& g : got)
            n.push_back(g.msg);
        return n;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_TIMER)
            return CWnd::WindowProc(msg, w, l);
        got.push_back({msg, w, l});
        return answer;
    }
};

class SurveyDataManagerTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    fs::path documents;
    CMainRecorder mainWnd;
    CSurveyDataManager dm;
    int dialogShown = 0;
    bool dialogAnswer = true;
    NewSurveyAnswers answers;

    void SetUp() override
    {
        testsupport::Dialogs().Clear();
        documents = tmp / "Documents";
        // The user's folders of the desktop: the documents folder lives in the test's folder.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(config);
        testsupport::WriteFile(fs::path(config) / "user-dirs.dirs",
                               "XDG_DOCUMENTS_DIR=\"" + documents.string() + "\"\n");
        answers.dataRoot = (tmp / "data").string();
        answers.surveyName = "S1";
        answers.filePrefix = "LINE_";
        answers.description = "first line";
        fs::create_directories(answers.dataRoot);
        dm.SetNewSurveyDialog([this](NewSurveyAnswers& a) {
            ++dialogShown;
            if (dialogAnswer)
                a = answers;
            return dialogAnswer;
        });
        SetMainWindow(&mainWnd);
    }

    void TearDown() override
    {
        dm.CloseSurvey();
        SetMainWindow(nullptr);
        testsupport::Dialogs().Clear();
    }

    fs::path SurveyFolder() const { return fs::path(answers.dataRoot) / answers.surveyName; }

    // A closed survey with the given data files, each holding its bytes.
    fs::path WriteSurvey(const fs::path& folder, const std::string& name,
                         const std::vector<std::pair<std::string, sdsbuild::Bytes>>& files, bool temporary = false)
    {
        fs::create_directories(folder);
        CSurvey s;
        s.SetFolder(folder.string());
        s.SetName(name);
        s.SetTemporary(temporary);
        for (const auto& f : files) {
            s.AddFile(f.first);
            testsupport::WriteFile(folder / f.first, std::string(f.second.begin(), f.second.end()));
        }
        EXPECT_TRUE(s.Save());
        return folder / (name + ".xvy");
    }

    // A short stream: SYNC, NAV-less sonar pings, another SYNC.
    static std::vector<sdsbuild::Bytes> Stream(std::uint32_t t0, int pings)
    {
        std::vector<sdsbuild::Bytes> out;
        out.push_back(sdsbuild::Sync(t0, 1700000000 + t0 / 1000));
        for (int i = 0; i < pings; ++i) {
            sdsbuild::SnrFields f;
            f.channel = 1 + (i % 2);
            f.samples = {1, 2, 3, 4};
            out.push_back(sdsbuild::Snr(f, t0 + 10 * (i + 1)));
        }
        out.push_back(sdsbuild::Sync(t0 + 1000, 1700000001 + t0 / 1000));
        return out;
    }

    static std::string Concat(const std::vector<sdsbuild::Bytes>& packets)
    {
        std::string s;
        for (const auto& p : packets)
            s.append(p.begin(), p.end());
        return s;
    }
    static sdsbuild::Bytes Joined(const std::vector<sdsbuild::Bytes>& packets)
    {
        sdsbuild::Bytes b;
        for (const auto& p : packets)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    }
};

} // namespace surveytest
