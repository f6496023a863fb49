/*
 * Builds the clip dialog in code and drives it. The edits are read as numbers, CClipCalculation
 * checks them and does the arithmetic with the length it last accepted, and the main window
 * supplies the data manager and the playback element whose ping the clip is centred on. Calculate
 * shows the resulting times; Ok also copies edits and times into m_settings, sends them to the
 * main window and closes the dialog when they make a clip.
 */
#include "settings/ClipsPage.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A function-local static is constructed on first use, so SetRunner works whatever the order of
// static construction. It is empty until set and shared by all dialogs.
CClipsPage::Runner& TheRunner()
{
    static CClipsPage::Runner runner;
    return runner;
}

QLabel* AddLabel(QWidget* parent, QGridLayout* grid, const char* text, int id, int row, int column, int span = 1)
{
    auto* label = new QLabel(text, parent);
    // The id becomes the object name, 1793 giving Control1793, by which findChild can reach the
    // widget.
    label->setObjectName(QString("Control%1").arg(id));
    grid->addWidget(label, row, column, 1, span);
    return label;
}

} // namespace

CClipsPage::CClipsPage(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("SDS Clip Settings");
    setObjectName("Dialog23357");
    setSizeGripEnabled(true);
    auto* grid = new QGridLayout(this);
    const struct {
        const char* caption;
        int captionId, hintId;
        int edits[3];
        bool enabled;
    } rows[3] = {
        {"Start Time", 1793, 1791, {1785, 1786, 1787}, false},
        {"Clip Length", 1809, 1808, {1805, 1806, 1807}, true},
        {"End Time", 1804, 1803, {1800, 1801, 1802}, false},
    };
    int line = 0;
    for (int r = 0; r < 3; ++r) {
        // The caption takes a grid line of its own. The edits and the hint share the next one, and
        // the hint's line++ then moves on to the following row.
        AddLabel(this, grid, rows[r].caption, rows[r].captionId, line++, 0, 4);
        for (int i = 0; i < 3; ++i) {
            auto* edit = new QLineEdit(this);
            edit->setObjectName(QString("Control%1").arg(rows[r].edits[i]));
            edit->setMaximumWidth(48);
            grid->addWidget(edit, line, i);
            // The index must match the order of CClipCalculation::Values: the minutes of the
            // length row are 1 * 3 + 1 = 4.
            m_edits[static_cast<std::size_t>(r * 3 + i)] = edit;
        }
        AddLabel(this, grid, "(Hours : Minutes : Seconds)", rows[r].hintId, line++, 3);
    }
    const struct {
        const char* caption;
        int captionId, valueId;
    } results[3] = {{"Calculated Start Time:", 1797, 1796}, {"Clip Length", 1183, 1184}, {"Calculated End Time:", 1187, 1188}};
    for (int i = 0; i < 3; ++i) {
        AddLabel(this, grid, results[i].caption, results[i].captionId, line, 0, 3);
        m_results[static_cast<std::size_t>(i)] = AddLabel(this, grid, "00:00:00", results[i].valueId, line++, 3);
    }
    const struct {
        const char* text;
        int id;
    } buttons[3] = {{"Calculate", 1795}, {"Ok", 1608}, {"Exit", 1658}};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(buttons[i].text, this);
        b->setObjectName(QString("Control%1").arg(buttons[i].id));
        // Qt makes push buttons in a dialog auto-default, so without this Enter in an edit would
        // click one of them.
        b->setAutoDefault(false);
        // Exit goes to column 3, below the hints, and leaves column 2 empty.
        grid->addWidget(b, line, i == 2 ? 3 : i);
        m_buttons[static_cast<std::size_t>(i)] = b;
    }
    QObject::connect(m_buttons[0], &QPushButton::clicked, this, [this] { OnCalculate(); });
    QObject::connect(m_buttons[1], &QPushButton::clicked, this, [this] { OnOk(); });
    QObject::connect(m_buttons[2], &QPushButton::clicked, this, [this] { OnExit(); });
    OnInitDialog();
}

void CClipsPage::OnInitDialog()
{
    for (std::size_t i = 0; i < m_edits.size(); ++i) {
        // The integer division gives the row, so only edits 3 to 5, the clip length, take input.
        m_edits[i]->setEnabled(i / 3 == 1);
        // The format pads to two characters, so 0 appears with a leading blank, which strtod skips
        // when the edit is read back.
        m_edits[i]->setText(QString::fromStdString(platform::Format("%2.0f", CClipCalculation::kDefaults[i])));
    }
}

CClipCalculation::Values CClipsPage::ReadEdits() const
{
    CClipCalculation::Values v{};
    for (std::size_t i = 0; i < m_edits.size(); ++i)
        v[i] = CClipCalculation::ReadNumber(m_edits[i]->text().toStdString());
    return v;
}

bool CClipsPage::ValidateAndAccept()
{
    std::string errors;
    if (m_calculation.ValidateAndAccept(ReadEdits(), &errors))
        return true;
    platform::MessageBox("Errors: \r\n" + errors, windowTitle().toStdString(), platform::MB_OK);
    return false;
}

bool CClipsPage::FetchPlayback()
{
    // Both pointers are asked for anew at each calculation, so the times follow the element the
    // main window plays back at that moment. The element is requested only once there is a data
    // manager.
    CWnd* main = GetMainWindow();
    if (!main)
        return false;
    m_dm = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
    if (!m_dm)
        return false;
    m_element = MsgResult<WM_VORN_GETPLAYBACKELEMENT>(main->SendMessage(WM_VORN_GETPLAYBACKELEMENT));
    return m_element != nullptr;
}

double CClipsPage::CalculateStart()
{
    if (!FetchPlayback())
        return 0;
    m_calculatedStart = m_calculation.CalculateStart(m_element->pingTime, m_dm->GetFirstSyncTime());
    return m_calculatedStart;
}

double CClipsPage::CalculateEnd()
{
    if (!FetchPlayback())
        return 0;
    m_calculatedEnd =
        m_calculation.CalculateEnd(m_element->pingTime, m_dm->GetFirstSyncTime(), m_dm->GetLastSyncTime());
    return m_calculatedEnd;
}

void CClipsPage::OnCalculate()
{
    ValidateAndAccept();
    CalculateStart();
    CalculateEnd();
    m_results[0]->setText(QString::fromStdString(FormatTimeOfDay(m_calculatedStart)));
    m_results[2]->setText(QString::fromStdString(FormatTimeOfDay(m_calculatedEnd)));
    // This is the span after the limits were applied, which can be shorter than the accepted
    // length: 10 s around a ping 3 s after the first SYNC runs from 0 to 8 s.
    m_results[1]->setText(QString::fromStdString(FormatTimeOfDay(m_calculatedEnd - m_calculatedStart)));
}

void CClipsPage::OnOk()
{
    const CClipCalculation::Values v = ReadEdits();
    // The table follows the order of Values: start, length, end. CClipSettings declares the end
    // before the length, so its member order cannot be used for the copy.
    double* fields[9] = {&m_settings.StartHours,  &m_settings.StartMinutes,  &m_settings.StartSeconds,
                         &m_settings.LengthHours, &m_settings.LengthMinutes, &m_settings.LengthSeconds,
                         &m_settings.EndHours,    &m_settings.EndMinutes,    &m_settings.EndSeconds};
    for (std::size_t i = 0; i < v.size(); ++i)
        *fields[i] = v[i];
    m_settings.CalculatedStart = CalculateStart();
    m_settings.CalculatedEnd = CalculateEnd();
    // The settings go out before the clip test, so the main window receives them even when the
    // dialog then stays open.
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETCLIPSETTINGS, MsgW<WM_VORN_SETCLIPSETTINGS>(&m_settings), 0);
    // Without a SYNC, or with under a second of data, there is no span to cut.
    if (CClipCalculation::IsClip(m_calculatedStart, m_calculatedEnd)) {
        done(QDialog::Accepted);
        return;
    }
    platform::MessageBox("Please enter a clip length value", windowTitle().toStdString(), platform::MB_OK);
}

void CClipsPage::OnExit()
{
    done(QDialog::Rejected);
}

int CClipsPage::RunModal(CClipsPage& dialog)
{
    // The constructor has filled the edits already; filling them again puts a reused dialog back
    // to the 10 second default.
    dialog.OnInitDialog();
    // A runner replaces exec, and its result is returned unchanged, so it has to answer with IDOK
    // or IDCANCEL itself.
    if (TheRunner())
        return TheRunner()(dialog);
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CClipsPage::SetRunner(Runner runner)
{
    // Setting an empty function brings back the modal exec.
    TheRunner() = std::move(runner);
}
