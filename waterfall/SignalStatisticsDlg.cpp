/*
 * Shows the signal statistics as a grid of labels and refreshes it from a timer. The constructor
 * builds two group boxes of two blocks each and ties the check boxes to the statistics object.
 * Once Create has started the timer, a tick collects the data manager, the adjustment settings and
 * the playback element from the main window, lets CSignalStatistics::Update compute, and copies
 * the texts into the labels with Show.
 */
#include "waterfall/SignalStatisticsDlg.h"

#include "app/kit/Messages.h"
#include "data/SonarElement.h"
#include "res/Resource.h"
#include "waterfall/ViewMessages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

using viewmsg::CopyAnswer;

namespace {

// Value static ids by block and row (channel, frequency, average, minimum, maximum), and the
// check box of each block.
constexpr UINT kValueIds[4][5] = {{1820, 1810, 1102, 1103, 1105},
                                  {1821, 1811, 1106, 1107, 1108},
                                  {1822, 1812, 1111, 1112, 1113},
                                  {1824, 1813, 1116, 1117, 1118}};
// Indexed by block like kValueIds, so the order of both tables must stay the same.
constexpr UINT kProcessIds[4] = {1101, 1104, 1114, 1119};
// The row order here is shared by kValueIds, m_values and the texts array in Show; a change to one
// needs the same change in the others.
constexpr const char* kCaptions[5] = {"Ch:", "Frequency:", "Average:", "Minimum:", "Maximum:"};

} // namespace

CSignalStatisticsDlg::CSignalStatisticsDlg(QWidget* parent)
    : CBarDialog(IDD_SIGNAL_STATISTICS_DLG, "Signal Statistics Window", parent)
{
    // Channels already held by the shared display ping need no packet read of their own.
    m_statistics.SharePing(&SharedDisplayPing());
    auto* outer = new QVBoxLayout(this);
    for (int group = 0; group < 2; ++group) {
        auto* box = new QGroupBox(this);
        box->setObjectName(QString("Control%1").arg(group == 0 ? 1109 : 1115));
        auto* grid = new QGridLayout(box);
        for (int half = 0; half < 2; ++half) {
            // Blocks are numbered through both boxes: the second half of the second box is 1 * 2 +
            // 1 = 3.
            const int b = group * 2 + half;
            // A block takes six grid rows, five values and the check box, so the second half
            // starts at row 6.
            const int top = half * 6;
            for (int row = 0; row < 5; ++row) {
                grid->addWidget(new QLabel(kCaptions[row], box), top + row, 0);
                auto* value = new QLabel(row == 0 ? "NA" : "0", box);
                value->setObjectName(QString("Control%1").arg(kValueIds[b][row]));
                grid->addWidget(value, top + row, 1);
                m_values[b][row] = value;
            }
            auto* check = new QCheckBox("Process Data", box);
            check->setObjectName(QString("Control%1").arg(kProcessIds[b]));
            // b is captured by value because the loop variable is gone when the box is toggled.
            // Passing this as context ends the connection along with the dialog.
            QObject::connect(check, &QCheckBox::toggled, this,
                             [this, b](bool on) { m_statistics.SetProcessData(b, on); });
            grid->addWidget(check, top + 5, 0, 1, 2);
            m_process[b] = check;
        }
        outer->addWidget(box);
    }
    outer->addStretch(1);
}

CSignalStatisticsDlg::~CSignalStatisticsDlg()
{
    KillTimer(kRefreshTimer);
}

bool CSignalStatisticsDlg::Create(UINT templateId, QWidget* parent)
{
    if (!CBarDialog::Create(templateId, parent))
        return false;
    // Started only after the base class has created the window; a failed creation leaves no timer
    // behind.
    SetTimer(kRefreshTimer, 100);
    return true;
}

LRESULT CSignalStatisticsDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Timer messages end here and do not reach the base class.
    if (msg == WM_TIMER) {
        OnTimer(wParam);  // the timer id is the number itself
        return 0;
    }
    // The pointer is noted in passing; the message still goes on to the base class.
    if (msg == WM_VORN_SETDATAMANAGER && wParam)
        m_dm = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
    return CBarDialog::WindowProc(msg, wParam, lParam);
}

void CSignalStatisticsDlg::OnTimer(UINT_PTR id)
{
    CWnd* main = GetMainWindow();
    // While the window is hidden no packets are read and no settings are fetched.
    if (id != kRefreshTimer || !isVisible() || !main)
        return;
    // Asked for only while none is known, so a window that missed the broadcast still gets its
    // data manager.
    if (!m_dm) {
        m_dm = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
        if (!m_dm)
            return;
    }
    CopyAnswer<WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(main, m_adjust);
    // Fetched anew on each tick and not kept, so no element pointer outlives the call.
    const auto* element =
        MsgResult<WM_VORN_GETPLAYBACKELEMENT>(main->SendMessage(WM_VORN_GETPLAYBACKELEMENT));
    // Without an element Update returns false and the labels keep their last texts.
    if (m_statistics.Update(m_dm, element, m_adjust))
        Show();
}

void CSignalStatisticsDlg::Show()
{
    for (int b = 0; b < CSignalStatistics::kBlocks; ++b) {
        const CSignalStatistics::Block& block = m_statistics.Blocks()[static_cast<std::size_t>(b)];
        const std::string* texts[5] = {&block.channel, &block.frequency, &block.average, &block.minimum,
                                       &block.maximum};
        for (int row = 0; row < 5; ++row)
            m_values[b][row]->setText(QString::fromStdString(*texts[row]));
    }
}
