/*
 * Brings the program up and takes it down around one main frame, which the application object
 * owns. Start-up runs in a fixed order: look, network check, settings names, then the frame, and a
 * failure at the check or at the frame's creation returns false. Shutdown destroys the frame and
 * passes the exit code through.
 */
#include "app/OndrellDigitalApp.h"

#include "app/AboutDlg.h"
#include "app/kit/DialogHelpers.h"
#include "app/MainFrame.h"
#include "app/kit/QtDialogs.h"
#include "app/RecentFileList.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QPalette>
#include <QStringList>
#include <QStyle>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The network stack is there when a datagram socket can be made.
bool NetworkAvailable()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

COndrellDigitalApp::COndrellDigitalApp() = default;

// Defined here, where CMainFrame is a complete type, because the unique_ptr member must be able to
// delete it.
COndrellDigitalApp::~COndrellDigitalApp() = default;

std::string COndrellDigitalApp::CommandLineOf(const QStringList& arguments)
{
    // Drops the program name: {"app", "a.sds", "-x"} gives "a.sds -x", and a lone program name
    // gives an empty string.
    QStringList rest = arguments.mid(1);
    return rest.join(' ').toStdString();
}

void COndrellDigitalApp::SetupUserInterfaceKit(QApplication& app)
{
    app.setStyle(KitStyle());
    // Must follow setStyle, as the palette is built from the style now in force.
    app.setPalette(KitPalette(app.style()->standardPalette()));
    app.setEffectEnabled(Qt::UI_AnimateMenu, false);
    app.setEffectEnabled(Qt::UI_AnimateCombo, false);
}

QPalette COndrellDigitalApp::KitPalette(const QPalette& standard)
{
    QPalette palette = standard;
    // Without a colour group, setColor changes the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, QColor(0xD6, 0xE4, 0xF5));
    palette.setColor(QPalette::Button, QColor(0xDF, 0xEA, 0xF7));
    palette.setColor(QPalette::Highlight, QColor(0x3D, 0x7E, 0xC9));
    // The disabled group keeps the style's own: a box that cannot be typed in must look so.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Base, Qt::white);
    return palette;
}

bool COndrellDigitalApp::InitInstance(QApplication& app)
{
    SetupUserInterfaceKit(app);
    if (!NetworkAvailable()) {
        platform::MessageBox("Failed to initialize windows sockets!", "");
        return false;
    }
    app.setOrganizationName("VORN");
    app.setApplicationName("Ondrell Survey");
    CRecentFileList recent;
    recent.ReadList();

    frame_ = std::make_unique<CMainFrame>();
    // Registered before Create so that messages sent to the main window during creation can find
    // it.
    SetMainWindow(frame_.get());
    frame_->SetCommandLine(CommandLineOf(app.arguments()));
    frame_->SetQuitOnDestroy(true);
    if (!frame_->Create()) {
        // Unregistered before the frame is destroyed, so the main window pointer never dangles.
        SetMainWindow(nullptr);
        frame_.reset();
        return false;
    }
    frame_->ActivateFrame();
    return true;
}

int COndrellDigitalApp::ExitInstance(int code)
{
    frame_.reset();
    return code;
}

void COndrellDigitalApp::OnAppAbout()
{
    CAboutDlg about(frame_.get());
    about.exec();
}
