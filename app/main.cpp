#include "app/OndrellDigitalApp.h"
#include "app/kit/QtDialogs.h"
#include "formats/FormatNotes.h"
#include "plan/PingLines.h"
#include "plan/SimLineHelm.h"
#include "plotter/charts/ENCConfig.h"
#include "plotter/charts/EncxPlotter.h"
#include "sonar/TEVConfigDlg.h"

#include <QApplication>

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    // At a file-size limit a write must fail like any other (the recorder then keeps whole
    // packets), not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    // Qt adopts the user's locale on Unix; stored numbers must keep a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    InstallQtDialogs();
    InstallChartPlotters();
    InstallChartConfigDialog();
    CTEVConfigDlg::Register();
    InstallSimLineHelm();
    InstallKeptPlanLineNames();
    // Damage met reading a file in place comes after the opening: told as the reader finds it.
    inputformat::TellInWindow();

    COndrellDigitalApp ondrell;
    if (!ondrell.InitInstance(app))
        return ondrell.ExitInstance(1);
    return ondrell.ExitInstance(app.exec());
}
