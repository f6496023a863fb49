/*
 * Shows the helm's figures in large labels and lets the operator pick the line to run. Figures
 * come in through ShowFigures, which turns them into texts in the current units. Lines and units
 * arrive as messages in WindowProc, the only place where m_lines and m_units change. A pick
 * travels the other way: OnChooseLine sends the frame a changed copy of the lines and leaves
 * m_lines alone.
 */
#include "plan/HelmWindow.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace {

QLabel* Caption(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(12);
    label->setFont(font);
    return label;
}

QLabel* BigFigure(const char* name, int points, QWidget* parent)
{
    auto* label = new QLabel("--", parent);
    // Figure finds the label by this name, so renaming one makes that lookup return null.
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(points);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

CHelmWindow::CHelmWindow(QWidget* parent)
    : CBarDialog(IDD_HELM_DLG, "Helm Window", parent),
      m_choice(new QComboBox(this)),
      m_line(BigFigure("Line", 20, this)),
      m_towfish(BigFigure("Towfish", 32, this)),
      m_boat(BigFigure("Boat", 20, this)),
      m_steer(BigFigure("Steer", 32, this)),
      m_toEnd(BigFigure("ToEnd", 20, this)),
      m_timeToEnd(BigFigure("TimeToEnd", 20, this)),
      m_along(BigFigure("Along", 20, this))
{
    m_choice->setObjectName("LineChoice");
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(Caption("Run line", this), row, 0);
    grid->addWidget(m_choice, row++, 1);
    const std::pair<const char*, QLabel*> rows[] = {
        {"Line", m_line},           {"Towfish off line", m_towfish}, {"Boat off line", m_boat},
        {"Course to steer", m_steer}, {"To end of line", m_toEnd},   {"Time to end", m_timeToEnd},
        {"Along the line", m_along},
    };
    for (const auto& [caption, figure] : rows) {
        grid->addWidget(Caption(caption, this), row, 0);
        grid->addWidget(figure, row++, 1);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    // The activated signal comes only from the operator's own pick, not from setCurrentIndex. Item
    // 0 is "None", so index - 1 gives -1 for no line.
    QObject::connect(m_choice, &QComboBox::activated, this, [this](int index) { OnChooseLine(index - 1); });
    FillChoice();
    ShowFigures(HelmFigures());
}

CHelmWindow::~CHelmWindow() = default;

QLabel* CHelmWindow::Figure(const char* name) const
{
    return findChild<QLabel*>(name);
}

void CHelmWindow::SetFigure(QLabel* label, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    if (label->text() != shown)
        label->setText(shown);
}

void CHelmWindow::ShowFigures(const HelmFigures& figures)
{
    // Kept so that a change of units can show the same figures again; that call passes m_figures
    // itself, and the assignment then changes nothing.
    m_figures = figures;
    m_shown = MakeHelmTexts(figures, m_units);
    SetFigure(m_line, m_shown.line);
    SetFigure(m_towfish, m_shown.towfish);
    SetFigure(m_boat, m_shown.boat);
    SetFigure(m_steer, m_shown.steer);
    SetFigure(m_toEnd, m_shown.toEnd);
    SetFigure(m_timeToEnd, m_shown.timeToEnd);
    SetFigure(m_along, m_shown.along);
    // The towfish's error in red while it is further off than allowed.
    // A style sheet set polishes the label again: only when the colour changes.
    const bool red = figures.valid && figures.offLine;
    if (red != m_red) {
        m_red = red;
        m_towfish->setStyleSheet(red ? "color: #ff0000" : "");
    }
}

void CHelmWindow::FillChoice()
{
    const QSignalBlocker block(m_choice);
    m_choice->clear();
    m_choice->addItem("None");
    for (const PlanLine& line : m_lines.plan.Lines()) {
        // Line numbers count from 1 and the run marks from 0. A line without a mark in the list is
        // shown as not run.
        const auto index = static_cast<std::size_t>(line.number - 1);
        const bool run = index < m_lines.run.size() && m_lines.run[index];
        m_choice->addItem(QString::fromStdString(line.name + (run ? " (run)" : "")));
    }
    m_choice->setCurrentIndex(m_lines.activeLine + 1);
}

bool CHelmWindow::OnChooseLine(int line)
{
    // A copy, so that a refusal leaves the lines in force as they were. The message carries the
    // addresses of this copy and of why, which last only until this method returns.
    TSurveyLines lines = m_lines;
    lines.activeLine = line;
    std::string why;
    if (SendToMainWindow(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines),
                         MsgL<WM_VORN_SETSURVEYLINES>(&why)) == 1)
        return true;
    // The box already shows the refused pick; refilling it from m_lines puts the line in force
    // back.
    FillChoice();
    platform::AfxMessageBox(why.empty() ? "The line could not be chosen." : why,
                            platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return false;
}

LRESULT CHelmWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETSURVEYLINES:
        if (wParam) {
            // Copied, as later picks and refills read the lines after this message is over.
            m_lines = *MsgW<WM_VORN_SETSURVEYLINES>(wParam);
            FillChoice();
        }
        break;
    case WM_VORN_SETUNITSETTINGS:
        if (wParam) {
            m_units = *MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
            ShowFigures(m_figures);
        }
        break;
    default:
        break;
    }
    // Both messages also go on to the base class, even when handled above.
    return CBarDialog::WindowProc(msg, wParam, lParam);
}
