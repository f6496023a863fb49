// The "Survey to XTF" dialog on a recorded survey: the two lists keep file order, the options
// persist, Convert writes the files with a moving progress bar and an honest message, and
// Cancel is heard while it works.
#include "RecordingFixture.h"

#include "app/kit/Utilities.h"
#include "platform/Registry.h"
#include "recording/SurveyToXtfDlg.h"
#include "support/HeldCancel.h"

#include <QCheckBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

using namespace rectest;
using namespace sdsbuild;
using testsupport::Dialogs;
namespace fs = std::filesystem;

namespace {

Bytes Ping(std::uint32_t n, std::uint32_t stamp)
{
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(16, 10);
    ch[1].samples.assign(16, 20);
    return Snr2(n, 1500.f, ch, stamp);
}

std::vector<int> Items(QListWidget* list)
{
    std::vector<int> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->data(Qt::UserRole).toInt());
    return out;
}

void Select(QListWidget* list, std::initializer_list<int> rows)
{
    list->clearSelection();
    for (int r : rows)
        list->item(r)->setSelected(true);
}

template <class T>
T* Control(QWidget& dialog, UINT id)
{
    return dialog.findChild<T*>(QString::number(id));
}

struct ThreeFiles {
    testsupport::TempDir dir;
    CDataManager dm;
    ThreeFiles()
    {
        EXPECT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        std::uint32_t t = 0;
        for (int file = 0; file < 3; ++file) {
            if (file > 0) {
                EXPECT_TRUE(testsupport::StartNewFileNow(dm));
            }
            EXPECT_EQ(Add(dm, Sync(t, 1700000000 + t / 1000)), 1);
            for (std::uint32_t i = 0; i < 3; ++i)
                EXPECT_EQ(Add(dm, Ping(t + i, t + 100 * (i + 1))), 1);
            t += 1000;
        }
        EXPECT_EQ(Add(dm, Sync(t, 1700000000 + t / 1000)), 1);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 9; }, 10000));
        // Read back with nothing written by the survey's own threads, so that no document save
        // of the recording's falls inside a test's limit on file sizes.
        const std::string document = dm.GetSurveyDocumentPath();
        dm.Close();
        EXPECT_TRUE(dm.OpenSurvey(document, SurveyUse::Export));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 9; }, 10000));
    }

    // Files of files 0 and 2's export names, written in folder by an earlier export.
    std::vector<std::string> PlaceEarlierExport(const fs::path& folder)
    {
        fs::create_directory(folder);
        std::vector<std::string> names;
        for (int file : {0, 2}) {
            names.push_back(CSurveyToXTF::OutputName(dm.GetFileName(static_cast<unsigned>(file)), 0));
            testsupport::WriteFile(folder / names.back(), "an earlier export");
        }
        return names;
    }
};

// The folder holds just the earlier export's files, as they were.
void ExpectEarlierExport(const fs::path& folder, const std::vector<std::string>& names)
{
    EXPECT_EQ(testsupport::FileNames(folder), names);
    for (const std::string& n : names)
        EXPECT_EQ(testsupport::ReadFile(folder / n), "an earlier export") << n;
}

} // namespace

TEST(XtfDialog, ListsKeepFileOrderAndOptionsPersist)
{
    platform::Registry::DeleteKey("SurveyToXTF");
    ThreeFiles rec;
    CSurveyToXTFDlg dialog(nullptr, &rec.dm);
    EXPECT_EQ(Items(dialog.FileList()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(dialog.FileList()->item(1)->text().toStdString(), rec.dm.GetFileName(1));

    Select(dialog.FileList(), {2});
    Control<QPushButton>(dialog, IDC_XTF_ADD)->click();
    Select(dialog.FileList(), {0});
    Control<QPushButton>(dialog, IDC_XTF_ADD)->click();
    EXPECT_EQ(Items(dialog.ToConvert()), (std::vector<int>{0, 2}));
    EXPECT_EQ(Items(dialog.FileList()), (std::vector<int>{1}));
    Control<QPushButton>(dialog, IDC_XTF_SELECT_ALL_FILES)->click();
    Control<QPushButton>(dialog, IDC_XTF_ADD)->click();
    EXPECT_EQ(Items(dialog.ToConvert()), (std::vector<int>{0, 1, 2}));
    Select(dialog.ToConvert(), {1});
    Control<QPushButton>(dialog, IDC_XTF_REMOVE)->click();
    EXPECT_EQ(Items(dialog.FileList()), (std::vector<int>{1}));
    Control<QPushButton>(dialog, IDC_XTF_CLEAR)->click();
    EXPECT_EQ(Items(dialog.FileList()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(dialog.ToConvert()->count(), 0);

    // Options start off without registry values; a click stores them for the next dialog.
    auto* split = Control<QCheckBox>(dialog, IDC_XTF_SPLIT_FILES);
    auto* layback = Control<QCheckBox>(dialog, IDC_XTF_PROCESS_LAYBACK);
    EXPECT_FALSE(split->isChecked());
    EXPECT_FALSE(layback->isChecked());
    split->click();
    CSurveyToXTFDlg again(nullptr, &rec.dm);
    EXPECT_TRUE(Control<QCheckBox>(again, IDC_XTF_SPLIT_FILES)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(again, IDC_XTF_PROCESS_LAYBACK)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(again, IDC_XTF_INCLUDE_CABLE_OUT)->isChecked());
    platform::Registry::DeleteKey("SurveyToXTF");
}

TEST(XtfDialog, ConvertWritesTheChosenFilesAndReportsTheResult)
{
    platform::Registry::DeleteKey("SurveyToXTF");
    ThreeFiles rec;
    CSurveyToXTFDlg dialog(nullptr, &rec.dm);
    const fs::path folder = fs::path(rec.dm.GetSurveyFolder()) / "XTF";
    EXPECT_EQ(dialog.OutputFolder(), folder.string());

    Dialogs().Clear();
    Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "Please select at least 1 file to convert.");

    Select(dialog.FileList(), {0, 2});
    Control<QPushButton>(dialog, IDC_XTF_ADD)->click();
    Dialogs().Clear();
    Dialogs().answers = {platform::IDNO};
    Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "Successfully generated the XTF files.  Do you want to open the XTF folder?");
    EXPECT_EQ(dialog.GetLastResult().written, 2);
    // A conversion that wrote everything ends at 100 %.
    EXPECT_EQ(dialog.Progress()->maximum(), 9);
    EXPECT_EQ(dialog.Progress()->value(), 9);
    for (int file : {0, 2})
        EXPECT_TRUE(fs::is_regular_file(folder / CSurveyToXTF::OutputName(rec.dm.GetFileName(file), 0)));
    EXPECT_FALSE(fs::exists(folder / CSurveyToXTF::OutputName(rec.dm.GetFileName(1), 0)));

    // Yes opens the folder; without a program to open it the operator is told so.
    std::vector<std::string> opened;
    bool openerStarts = true;
    SetDefaultHandlerLauncher([&](const std::string&, const std::vector<std::string>& args) {
        opened.insert(opened.end(), args.begin(), args.end());
        return openerStarts;
    });
    struct Restore {
        ~Restore() { SetDefaultHandlerLauncher({}); }
    } restore;
    for (bool starts : {true, false}) {
        openerStarts = starts;
        opened.clear();
        Dialogs().Clear();
        // The files of the first convert are replaced, then the folder opened.
        Dialogs().answers = {platform::IDYES, platform::IDYES};
        Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find("/XTF"), std::string::npos) << opened[0];
        ASSERT_EQ(Dialogs().messages.size(), starts ? 2u : 3u);
        if (!starts) {
            EXPECT_EQ(Dialogs().messages[2].text, "The XTF folder \"" + folder.string() +
                                                      "\" could not be opened: no program to show it is installed.");
        }
    }

    // A folder that cannot be made: its path and why, and the offer of another. No converts
    // nothing; Yes converts into the folder chosen, once it can take the files.
    fs::remove_all(folder);
    testsupport::WriteFile(folder, "a file where the folder goes");
    const std::string refused = "Failed to create the folder \"" + folder.string() +
                                "\": File exists.\n\nDo you want to choose another folder for the XTF files?";
    Dialogs().Clear();
    Dialogs().answers = {platform::IDNO};
    Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, refused);
    EXPECT_TRUE(Dialogs().fileRequests.empty());

    testsupport::TempDir elsewhere;
    const fs::path blocked = elsewhere / "blocked";
    testsupport::WriteFile(blocked, "not a folder either");
    Dialogs().Clear();
    Dialogs().answers = {platform::IDYES, platform::IDYES, platform::IDNO};
    Dialogs().fileAnswers = {{blocked.string()}, {(elsewhere / "XTF").string()}};
    Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    ASSERT_EQ(Dialogs().fileRequests.size(), 2u);
    EXPECT_EQ(Dialogs().fileRequests[0].kind, platform::FileDialogRequest::Folder);
    EXPECT_TRUE(fs::equivalent(Dialogs().fileRequests[0].directory, rec.dm.GetSurveyFolder()));
    ASSERT_EQ(Dialogs().messages.size(), 3u);
    EXPECT_EQ(Dialogs().messages[1].text, "Failed to create the folder \"" + blocked.string() +
                                              "\": File exists.\n\nDo you want to choose another folder for the "
                                              "XTF files?");
    EXPECT_EQ(Dialogs().messages[2].text,
              "Successfully generated the XTF files.  Do you want to open the XTF folder?");
    for (int file : {0, 2})
        EXPECT_TRUE(fs::is_regular_file(elsewhere / "XTF" / CSurveyToXTF::OutputName(rec.dm.GetFileName(file), 0)));
    EXPECT_TRUE(fs::is_regular_file(folder));
}

// Files of the same names are replaced only when the operator says so; a conversion that fails
// leaves them as they were and says the system's reason; what lands has the umask's mode.
TEST(XtfDialog, ConvertAsksBeforeReplacingAndKeepsEarlierFilesOnAFailure)
{
    platform::Registry::DeleteKey("SurveyToXTF");
    ThreeFiles rec;
    CSurveyToXTFDlg dialog(nullptr, &rec.dm);
    Select(dialog.FileList(), {0, 2});
    Control<QPushButton>(dialog, IDC_XTF_ADD)->click();
    const fs::path folder = dialog.OutputFolder();
    const std::vector<std::string> names = rec.PlaceEarlierExport(folder);

    Dialogs().Clear();
    Dialogs().answers = {platform::IDNO};
    Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "2 files of these names already exist in \"" + folder.string() + "\": " +
                                              names[0] + ", " + names[1] + ".\nDo you want to replace them?");
    ExpectEarlierExport(folder, names);

    {
        testsupport::FileSizeLimit full(100);
        Dialogs().Clear();
        Dialogs().answers = {platform::IDYES, platform::IDOK};
        Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    }
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_NE(Dialogs().messages[1].text.find((folder / names[0]).string() + "\" could not be written: File too large"),
              std::string::npos)
        << Dialogs().messages[1].text;
    ExpectEarlierExport(folder, names);

    const mode_t old = ::umask(002);
    Dialogs().Clear();
    Dialogs().answers = {platform::IDYES, platform::IDNO};
    Control<QPushButton>(dialog, IDC_XTF_CONVERT)->click();
    ::umask(old);
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_EQ(dialog.GetLastResult().written, 2);
    EXPECT_EQ(testsupport::FileNames(folder), names);
    for (const std::string& n : names) {
        EXPECT_NE(testsupport::ReadFile(folder / n), "an earlier export") << n;
        struct stat st {};
        ASSERT_EQ(::stat((folder / n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0664u) << n;
    }
    platform::Registry::DeleteKey("SurveyToXTF");
}

// Cancel pressed while the conversion is held at any point it asks whether to go on (its start,
// each ping read or written, just before the files land): the window is live meanwhile, the
// conversion reads nothing more, and the folder is as it was.
TEST(XtfDialog, CancelWhileConvertingLeavesTheFolderAsItWas)
{
    platform::Registry::DeleteKey("SurveyToXTF");
    ThreeFiles rec;
    CSurveyToXTFDlg dialog(nullptr, &rec.dm);
    Select(dialog.FileList(), {0, 2});
    Control<QPushButton>(dialog, IDC_XTF_ADD)->click();
    auto* convert = Control<QPushButton>(dialog, IDC_XTF_CONVERT);

    // How often a whole conversion asks.
    int asks = 0;
    dialog.SetProgressHook([&](int, int) { ++asks; });
    testsupport::TempDir elsewhere;
    ASSERT_EQ(dialog.Convert(elsewhere.path().string()), 2);
    ASSERT_GT(asks, 9);

    const fs::path folder = dialog.OutputFolder();
    const std::vector<std::string> names = rec.PlaceEarlierExport(folder);
    for (int hold = 1; hold <= asks; ++hold) {
        SCOPED_TRACE(hold);
        testsupport::HeldCancel held(
            hold,
            [&] {
                return !convert->isEnabled() && !dialog.FileList()->isEnabled() && dialog.ExitButton()->isEnabled() &&
                       dialog.ExitButton()->text() == "Cancel";
            },
            [&] { dialog.ExitButton()->click(); });
        dialog.SetProgressHook([&](int, int) { held.Ask(); });
        Dialogs().Clear();
        Dialogs().answers = {platform::IDYES, platform::IDOK};
        held.Run([&] { convert->click(); });
        EXPECT_TRUE(held.Released());
        EXPECT_TRUE(held.WasLive());
        EXPECT_EQ(held.AskedAfter(), 0);
        ASSERT_EQ(Dialogs().messages.size(), 2u);
        EXPECT_EQ(Dialogs().messages[1].text, CSurveyToXTF::kCancelled);
        EXPECT_TRUE(dialog.GetLastResult().cancelled);
        ExpectEarlierExport(folder, names);
        EXPECT_TRUE(convert->isEnabled());
        EXPECT_EQ(dialog.ExitButton()->text(), "Exit");
    }
    platform::Registry::DeleteKey("SurveyToXTF");
}
