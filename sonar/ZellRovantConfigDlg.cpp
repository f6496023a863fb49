/*
 * Builds a modeless Qt settings window out of value labels and one button, and fills the labels
 * from window messages. The constructor gives each value label its numeric id as object name; the
 * message handler later finds the label by that name, so the ids used in both places must match.
 * Status and version messages set label texts, a show message centres and raises the window, and a
 * close message hides it. The button calls back into the owning manager.
 */
#include "sonar/ZellRovantConfigDlg.h"

#include "app/kit/MessageArgs.h"
#include "platform/Format.h"
#include "sonar/ZellTowfishSonarManager.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// ValueText uses the result of Value without a null check, so each id listed here needs a label
// made in the constructor.
constexpr UINT kValueIds[] = {1926, 1928, 1944, 1947, 1945, 1948, 1943, 1946};

std::string VersionText(const BYTE* v)
{
    return platform::Format("%u.%u.%u", static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]),
                            static_cast<unsigned>(v[2]));
}

} // namespace

ZellRovantConfigDlg::ZellRovantConfigDlg(CZellTowfishSonarManager* owner) : m_owner(owner)
{
    setWindowTitle("Rovant Zell Advanced Settings");
    setObjectName(QString("Dialog%1").arg(IDD));
    setModal(false);

    // The labels start with this dialog as parent, and the grid later moves them under the group
    // box. They are still found because findChild searches nested children too.
    auto value = [this](UINT id) {
        auto* label = new QLabel("Unknown", this);
        label->setObjectName(QString::number(id));
        return label;
    };
    auto* info = new QGroupBox("System Info", this);
    auto* grid = new QGridLayout(info);
    grid->addWidget(new QLabel("Software Version", info), 0, 1);
    grid->addWidget(new QLabel("Firmware Version ", info), 0, 2);
    const struct {
        const char* label;
        UINT software, firmware;
    } rows[] = {{"Topside: ", 1943, 1946}, {"Master: ", 1944, 1947}, {"Slave: ", 1945, 1948}};
    // Row 0 holds the headings. The loop fills rows 1 to 3, and the counter then runs on to put
    // Com in row 4 and Com Status in row 5.
    int row = 1;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(r.label, info), row, 0);
        grid->addWidget(value(r.software), row, 1);
        grid->addWidget(value(r.firmware), row, 2);
        ++row;
    }
    grid->addWidget(new QLabel("Com: ", info), row, 0);
    grid->addWidget(value(1926), row++, 1);
    grid->addWidget(new QLabel("Com Status: ", info), row, 0);
    grid->addWidget(value(1928), row, 1);

    auto* devices = new QGroupBox("Auxiliary Devices", this);
    m_zero = new QPushButton("Zero Pressure Reading", devices);
    m_zero->setObjectName(QString::number(IDC_ZERO_PRESSURE));
    auto* deviceLayout = new QVBoxLayout(devices);
    deviceLayout->addWidget(m_zero);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(devices);
    connect(m_zero, &QPushButton::clicked, this, [this] {
        if (m_owner)
            m_owner->RequestZero();
    });
}

ZellRovantConfigDlg::~ZellRovantConfigDlg()
{
    DestroyHandle();
}

bool ZellRovantConfigDlg::Create()
{
    if (GetSafeHwnd())
        return false;
    if (!CreateHandle())
        return false;
    hide();
    return true;
}

std::unique_ptr<CWnd> ZellRovantConfigDlg::CreateFor(CZellTowfishSonarManager* owner)
{
    auto dialog = std::make_unique<ZellRovantConfigDlg>(owner);
    // On failure the unique_ptr frees the half-made dialog, and the manager runs on without one.
    if (!dialog->Create())
        return nullptr;
    return dialog;
}

QLabel* ZellRovantConfigDlg::Value(UINT id) const
{
    return findChild<QLabel*>(QString::number(id));
}

QString ZellRovantConfigDlg::ValueText(UINT id) const
{
    for (UINT known : kValueIds)
        if (known == id)
            return Value(id)->text();
    return {};
}

void ZellRovantConfigDlg::ShowCentred()
{
    // The size must be settled first, since the centre is taken from it. With 1920x1080 available
    // at the origin and a 400x200 window, the position is (959-199, 539-99) = (760, 440).
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

LRESULT ZellRovantConfigDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_ZELLSTATUS: {
        const TZellStatusBlock* block = MsgW<WM_VORN_ZELLSTATUS>(wParam);
        if (!block)
            return 0;
        const auto set = [&](UINT id, int offset) {
            Value(id)->setText(QString::fromStdString(VersionText(block->data() + offset)));
        };
        // lParam is the status packet's subtype. Subtype 4 fills Master and Slave from bytes 0 to
        // 11, subtype 6 fills Topside from bytes 0 to 5, so it takes both to replace every
        // "Unknown" in the version rows.
        if (lParam == 4) {
            set(1944, 0);
            set(1947, 3);
            set(1945, 6);
            set(1948, 9);
        } else if (lParam == 6) {
            set(1943, 0);
            set(1946, 3);
        }
        return 0;
    }
    case WM_VORN_ZELLVERSION: {
        const DWORD version = MsgW<WM_VORN_ZELLVERSION>(wParam);
        // Reverses the manager's PackVersion: 0x010203 shows as "1.2.3".
        const BYTE v[3] = {static_cast<BYTE>(version >> 16), static_cast<BYTE>(version >> 8),
                           static_cast<BYTE>(version)};
        Value(1926)->setText(QString::fromStdString(VersionText(v)));
        Value(1928)->setText(QString::fromStdString(platform::Format("%i", MsgL<WM_VORN_ZELLVERSION>(lParam))));
        return 0;
    }
    case WM_VORN_SHOWSONARADVANCEDSETTINGS:
        ShowCentred();
        return 0;
    case WM_CLOSE:
        // Hiding keeps the handle and the label texts for the next show.
        hide();
        return 0;
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
