// File > Open's dialog takes the folder it shows as a choice of its own (a folder of XTF
// files), as well as files in it.
#include "app/kit/FileFilters.h"
#include "app/kit/QtDialogs.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

TEST(OpenDialog, TheFolderShownCanBeChosenWhole)
{
    testsupport::TempDir dir;
    const std::filesystem::path folder = dir / "cruise";
    std::filesystem::create_directory(folder);
    testsupport::WriteFile(folder / "a.xtf", "x");
    InstallQtDialogs();
    bool clicked = false;
    // Pressed once the dialog is up; the dialog is closed in any case, so the test cannot hang.
    QTimer press;
    press.setInterval(20);
    QObject::connect(&press, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            if (auto* button = dialog->findChild<QPushButton*>("openThisFolder"); button && !clicked) {
                clicked = true;
                button->click();
            } else {
                dialog->reject();
            }
        }
    });
    press.start();
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::OpenFiles;
    request.directory = folder.string();
    request.filter = filefilter::kSurveysAndStreams;
    const std::vector<std::string> chosen = platform::ShowFileDialog(request);
    press.stop();
    testsupport::InstallScriptedDialogs();
    EXPECT_TRUE(clicked);
    EXPECT_EQ(chosen, std::vector<std::string>{folder.string()});
}
