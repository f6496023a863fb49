/*
 * Checks message boxes and file dialogs, first with no handler set, where a call must still return
 * an answer, then with scripted handlers that return queued answers and record each request.
 * Handlers outlive a test, so the first test ends by installing the scripted ones again, which the
 * second relies on.
 */
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(MessageBox, WithoutHandlerAnswersOneOfTheBoxButtons)
{
    SetMessageBoxHandler(nullptr);
    SetFileDialogHandler(nullptr);
    struct Case { unsigned type; int answer; };
    // Icon bits must not sway the answer: MB_YESNO with MB_ICONWARNING still gives IDNO.
    const Case cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, IDOK},
        {MB_YESNO | MB_ICONWARNING, IDNO},
        {MB_YESNOCANCEL, IDCANCEL},
        {MB_RETRYCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE, IDABORT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageBox("text", "caption", c.type), c.answer) << c.type;
    EXPECT_TRUE(ShowFileDialog({}).empty());
    testsupport::InstallScriptedDialogs();
}

TEST(MessageBox, HandlerGetsTextCaptionAndType)
{
    auto& d = testsupport::Dialogs();
    d.Clear();
    d.answers.push_back(IDRETRY);
    EXPECT_EQ(AfxMessageBox("Failed to open port", MB_RETRYCANCEL | MB_ICONERROR), IDRETRY);
    // A wrong count must end the test here, before messages[0] is read.
    ASSERT_EQ(d.messages.size(), 1u);
    EXPECT_EQ(d.messages[0].text, "Failed to open port");
    EXPECT_EQ(d.messages[0].caption, "Ondrell Survey");
    EXPECT_EQ(d.messages[0].type, static_cast<unsigned>(MB_RETRYCANCEL | MB_ICONERROR));

    d.fileAnswers.push_back({"/tmp/a.sds"});
    FileDialogRequest r;
    r.kind = FileDialogRequest::SaveFile;
    r.filter = "JPEG (*.jpg)|*.jpg|Bitmap (*.bmp)|*.bmp||";
    EXPECT_EQ(ShowFileDialog(r), std::vector<std::string>{"/tmp/a.sds"});
    ASSERT_EQ(d.fileRequests.size(), 1u);
    EXPECT_EQ(d.fileRequests[0].filter, r.filter);
    d.Clear();
}

} // namespace
