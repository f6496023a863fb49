#pragma once
// The application object: the look of the user interface, the registry location of every
// setting, the network check and the main frame.
#include <QStringList>

#include <memory>
#include <string>

class CMainFrame;
class QApplication;
class QPalette;

class COndrellDigitalApp {
public:
    COndrellDigitalApp();
    ~COndrellDigitalApp();

    // Sets everything up and creates and shows the main frame; false ends the program.
    bool InitInstance(QApplication& app);
    // The program's style and palette.
    void SetupUserInterfaceKit(QApplication& app);
    // The program's palette, made from the style's own.
    static QPalette KitPalette(const QPalette& standard);
    int ExitInstance(int code);
    void OnAppAbout();

    CMainFrame* GetMainFrame() const { return frame_.get(); }

    // The command line after the program name, its arguments joined by blanks.
    static std::string CommandLineOf(const QStringList& arguments);

private:
    std::unique_ptr<CMainFrame> frame_;
};
