/*
 * Shows the layback form and turns its fields into a new event on request. Playback messages keep
 * the time and index of the current ping, which OnApplyNow stamps on the event before sending it
 * to the main window. The event count is not kept here but asked of the main window, again after
 * each change notice.
 */
#include "navigation/LaybackDlg.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "navigation/LaybackForm.h"
#include "waterfall/WaterfallGeometry.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The order is that of TLaybackFormIds. The ids 1239 and 1233 are also looked up by number in
// WindowProc, so a change here must be made there too.
const TLaybackFormIds kIds = {1492, 1208, 1499, 1493, 1213, 1602, 1496, 1216, 1605, 1308, 1485, 1233, 1612, 1458,
                              1613, 1339, 1486, 1487, 1239, 1614, 1463, 1489, 1439, 1608, 1610, 1400, "Sonar Depth"};

} // namespace

CLaybackDlg::CLaybackDlg(QWidget* parent) : CBarDialog(IDD, "Layback Window", parent)
{
    auto* layout = new QVBoxLayout(this);
    m_form = new CLaybackForm(kIds, this);
    layout->addWidget(m_form);
    m_apply = new QPushButton("Apply Now", this);
    m_apply->setObjectName("1637");
    layout->addWidget(m_apply);
    m_count = new QLabel("0 Total Events", this);
    m_count->setObjectName("1655");
    layout->addWidget(m_count);
    layout->addStretch(1);
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApplyNow(); });
}

CLaybackDlg::~CLaybackDlg() = default;

// The units are fetched before the fields and labels are written, so that both appear in the
// user's units from the start.
bool CLaybackDlg::Create(UINT templateId, QWidget* parent)
{
    if (!CBarDialog::Create(templateId, parent))
        return false;
    if (CWnd* frame = GetMainWindow()) {
        if (const CUnitSettings* units = MsgResult<WM_VORN_GETUNITSETTINGS>(frame->SendMessage(WM_VORN_GETUNITSETTINGS)))
            m_form->SetUnits(*units);
        ShowCount();
    }
    m_form->UpdateData(false);
    m_form->ShowUnitLabels();
    return true;
}

// Without a main window the count shows as 0.
void CLaybackDlg::ShowCount()
{
    CWnd* frame = GetMainWindow();
    const LRESULT n = frame ? frame->SendMessage(WM_VORN_LAYBACKEVENT_INDEXCOUNT) : 0;
    m_count->setText(QString("%1 Total Events").arg(n));
}

// A field that does not pass UpdateData stops the whole action and nothing is sent. Before the
// first playback message the stamp is time 0 and index -1.
void CLaybackDlg::OnApplyNow()
{
    if (!m_form->UpdateData(true))
        return;
    CLaybackEvent event = layback::ToEvent(m_form->Values(), m_form->Units());
    // ToEvent fills only the towing geometry, so the stamp is added here. The event is a local
    // passed by address and ends with this method.
    event.Time = m_elementTime;
    event.SonarElementIndex = m_elementIndex;
    // The new event comes back through the change notice, which also counts it.
    if (CWnd* frame = GetMainWindow())
        frame->SendMessage(WM_VORN_LAYBACKEVENT_ADD, MsgW<WM_VORN_LAYBACKEVENT_ADD>(&event));
}

LRESULT CLaybackDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETUNITSETTINGS: {
        const CUnitSettings* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
        if (!units)
            return 0;
        // ChangeUnits is used here, not SetUnits as in Create, because the form may already hold
        // values entered in the old units.
        m_form->ChangeUnits(*units);
        return 1;
    }
    case WM_VORN_PLAYBACKPOSITION: {
        const CSonarElement* e = MsgL<WM_VORN_PLAYBACKPOSITION>(lParam);
        if (!e)
            return 0;
        m_elementTime = e->pingTime;
        m_elementIndex = e->elementIndex;
        // A reference into the form: assigning to v changes the form's own values, and the edit
        // control is then written to match.
        TLaybackFields& v = m_form->Values();
        const CUnitSettings& units = m_form->Units();
        // Only the followed field is shown again; what is being typed elsewhere stays.
        if (v.AutoDepth && IsValue(e->sensors->towfishDepth)) {
            v.Depth = units.DepthToDisplay(e->sensors->towfishDepth);
            m_form->Control<QLineEdit>(1239)->setText(QString::fromStdString(layback::FieldText(v.Depth)));
        }
        // A ping without a cable reading leaves the last shown value in place.
        if (v.AutoCableOut && IsValue(e->sensors->cableOut)) {
            v.CableOut = units.LengthToDisplay(e->sensors->cableOut);
            m_form->Control<QLineEdit>(1233)->setText(QString::fromStdString(layback::FieldText(v.CableOut)));
        }
        return 1;
    }
    case WM_VORN_LAYBACKEVENT_CHANGED:
        if (!GetMainWindow())
            return 0;
        ShowCount();
        return 1;
    case WM_VORN_WATERFALLDEPTHPICKED: {
        const TWaterfallPick* pick = MsgW<WM_VORN_WATERFALLDEPTHPICKED>(wParam);
        return pick && m_form->OnDepthPicked(pick->range, pick->element) ? 1 : 0;
    }
    // Set directly, without asking the main window for a count while the survey is being cleared.
    case WM_VORN_CLEARDATAMANAGER:
        m_count->setText("0 Total Events");
        return 1;
    default:
        return CBarDialog::WindowProc(msg, wParam, lParam);
    }
}
