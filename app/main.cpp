#include "app/QtDialogs.h"

#include <QApplication>
#include <QMainWindow>

#include <clocale>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setOrganizationName("VORN");
    app.setApplicationName("Ondrell Survey");
    // Qt adopts the user's locale on Unix; stored numbers must keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    InstallQtDialogs();

    QMainWindow window;
    window.setWindowTitle("Ondrell Survey");
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
