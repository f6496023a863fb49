// The splash window and the about box.
#include "app/AboutDlg.h"
#include "app/SimpleSplashWnd.h"
#include "app/Version.h"
#include "res/Resource.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Counts the paint events delivered to the object it is installed on; it must outlive the checks
// that read the count.
class CPaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the watched widget still paints itself.
        return false;
    }
};

} // namespace

TEST(SimpleSplashWnd, PlacedInTheWorkAreaAndRepaintedOncePerNewText)
{
    EXPECT_EQ(CSimpleSplashWnd::CenteredOrigin(QSize(1920, 1040), QSize(640, 320)), QPoint(640, 360));
    // One spare pixel each way: 1 / 2 truncates to 0, so the origin stays at the corner.
    EXPECT_EQ(CSimpleSplashWnd::CenteredOrigin(QSize(641, 321), QSize(640, 320)), QPoint(0, 0));

    CSimpleSplashWnd splash;
    EXPECT_EQ(splash.GetStatusText(), "Initializing ...");
    // A failed Create must leave the object fit for the second call below.
    EXPECT_FALSE(splash.Create(nullptr, 9999));
    ASSERT_TRUE(splash.Create(nullptr, IDB_SPLASH));
    EXPECT_EQ(splash.size(), QSize(640, 320));
    EXPECT_EQ(splash.windowTitle(), "Initizlizing ...");
    EXPECT_EQ(splash.GetVersionText(), FormatSplashVersion(GetFileVersion()));
    EXPECT_EQ(splash.GetNoticeText(), CurrentNotice());

    CPaintCounter counter;
    // Installed after Create, so paints from creation are not counted.
    splash.installEventFilter(&counter);
    splash.SetStatusText("Loading NMEA Manager");
    // No event loop runs in between, so the repaint has to happen inside SetStatusText itself.
    EXPECT_EQ(counter.paints, 1);
    splash.SetStatusText("Loading NMEA Manager");
    EXPECT_EQ(counter.paints, 1);
    // A close request changes nothing.
    EXPECT_FALSE(splash.close());
    EXPECT_TRUE(splash.isVisible());

    // The progress box is white with the text in it; without a text the picture shows.
    auto boxColours = [&] {
        QImage image = splash.grab().toImage();
        int white = 0;
        // Samples 103 points, x = 172 to 478, along one row of the box.
        for (int x = 172; x < 479; x += 3)
            white += image.pixel(x, 286) == qRgb(255, 255, 255) ? 1 : 0;
        return white;
    };
    // Not all 103, because dark text pixels may cross the sampled row; up to 12 may be non-white.
    EXPECT_GT(boxColours(), 90);
    // A null text is stored as an empty one.
    splash.SetStatusText(nullptr);
    EXPECT_EQ(splash.GetStatusText(), "");
    EXPECT_EQ(boxColours(), 0);

    splash.DestroyWindow();
    EXPECT_FALSE(splash.isVisible());
    EXPECT_EQ(splash.GetSafeHwnd(), nullptr);
}

TEST(AboutDlg, VersionBuildAndNotice)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About Ondrell Survey");
    const FileVersion v = GetFileVersion();
    // The expected label is built from these fields, so stop if there is no version.
    ASSERT_TRUE(v.present);
    EXPECT_EQ(about.VersionLabel()->text(), QString("Ondrell Survey Version %1.%2.%3").arg(v.major).arg(v.minor).arg(v.build));
    EXPECT_EQ(about.BuildLabel()->text().toStdString(), BuildStamp());
    EXPECT_EQ(about.NoticeLabel()->text().toStdString(), CurrentNotice());
    // Child controls are found by object name, which is the resource id in decimal.
    EXPECT_EQ(about.findChild<QLabel*>(QString::number(IDC_ABOUT_VERSION)), about.VersionLabel());
    QPushButton* ok = about.findChild<QPushButton*>("1");
    ASSERT_NE(ok, nullptr);
    ok->click();
    // A fresh QDialog has result Rejected, so Accepted proves the click was handled, without
    // exec().
    EXPECT_EQ(about.result(), QDialog::Accepted);
}
