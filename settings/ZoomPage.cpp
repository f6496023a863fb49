/*
 * Edits one view's magnifier settings with three sets of radio buttons and a smoothing slider.
 * SetViewIndex picks the view, OnSetActive fetches and validates its group and fills the controls,
 * and OnApply reads them back, validates again and sends. The values behind the buttons come from
 * CZoomPageModel; m_buttons mirrors its sets and button order, so an index means the same in both.
 * The page does the exclusive checking of each set itself, in OnButtonClicked and ShowSettings.
 */
#include "settings/ZoomPage.h"

#include "res/Resource.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

CZoomPage::CZoomPage()
    : CSettingsPage(IDD_ZOOM_PAGE, "Waterfall::Zoom Settings")
{
    using M = CZoomPageModel;
    auto* layout = new QGridLayout(this);
    for (int s = 0; s < M::SET_COUNT; ++s) {
        const auto set = static_cast<M::Set>(s);
        const M::TSet& row = M::GetSet(set);
        auto* group = new QGroupBox(row.title, this);
        group->setObjectName(QString::number(row.groupId));
        auto* column = new QVBoxLayout(group);
        for (std::size_t b = 0; b < row.buttons.size(); ++b) {
            auto* button = new QRadioButton(row.buttons[b].text, group);
            button->setObjectName(QString::number(row.buttons[b].id));
            // The page keeps each set exclusive itself, so that a value without a button can
            // show no button checked.
            button->setAutoExclusive(false);
            column->addWidget(button);
            // Uses clicked, which setChecked doesn't emit, so filling in the page never reaches
            // OnButtonClicked. The set and index are captured by value because the loop variables
            // are gone by the time of a click.
            connect(button, &QRadioButton::clicked, this, [this, set, b] { OnButtonClicked(set, static_cast<int>(b)); });
            m_buttons[s].push_back(button);
        }
        layout->addWidget(group, s, 0);
    }
    auto* smoothing = new QGroupBox("Smoothing", this);
    smoothing->setObjectName("1347");
    auto* row = new QHBoxLayout(smoothing);
    auto* less = new QLabel("Less", smoothing);
    less->setObjectName("1345");
    auto* more = new QLabel("More", smoothing);
    more->setObjectName("1346");
    m_smoothing = new QSlider(Qt::Horizontal, smoothing);
    m_smoothing->setObjectName("1168");
    m_smoothing->setRange(M::kMinSmoothing, M::kMaxSmoothing);
    m_smoothing->setTickPosition(QSlider::TicksBelow);
    m_smoothing->setTickInterval(1);
    m_smoothing->setPageStep(1);
    row->addWidget(less);
    row->addWidget(m_smoothing);
    row->addWidget(more);
    layout->addWidget(smoothing, 0, 1, Qt::AlignTop);
    // The groups take rows 0 to 2; the empty row 3 takes up the spare height, so they stay
    // together at the top.
    layout->setRowStretch(M::SET_COUNT, 1);
    // Connected after setRange, so that setting up the slider can't mark the page modified.
    connect(m_smoothing, &QSlider::valueChanged, this, [this] { SetModified(true); });
}

CZoomPage::~CZoomPage() = default;

void CZoomPage::SetViewIndex(int view)
{
    m_view = view;
    m_settings.UseOneOf<WM_VORN_GETZOOMSETTINGS, WM_VORN_GETZOOMSETTINGS2>(CZoomPageModel::GetterOf(view));
    SetTitle(view == 0 ? "Waterfall View 1::Zoom Settings" : "Waterfall View 2::Zoom Settings");
}

bool CZoomPage::OnSetActive()
{
    // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
    if (m_settings.Fetch())
        m_settings.Get().Validate();
    ShowSettings();
    SetModified(false);
    SetSheetCaption("Zoom Options");
    return CSettingsPage::OnSetActive();
}

void CZoomPage::ShowSettings()
{
    using M = CZoomPageModel;
    for (int s = 0; s < M::SET_COUNT; ++s) {
        const int checked = M::CheckedButton(static_cast<M::Set>(s), m_settings.Get());
        // A value without a button clears the set, or a button left from an earlier
        // activation would overwrite the value on apply.
        for (std::size_t b = 0; b < m_buttons[s].size(); ++b) {
            const QSignalBlocker blocker(m_buttons[s][b]);
            m_buttons[s][b]->setChecked(static_cast<int>(b) == checked);
        }
    }
    // setValue emits valueChanged, which would mark the page modified although the operator moved
    // nothing.
    const QSignalBlocker blocker(m_smoothing);
    m_smoothing->setValue(M::SmoothingPosition(m_settings.Get()));
}

void CZoomPage::OnButtonClicked(CZoomPageModel::Set set, int button)
{
    // Without auto-exclusion a click on the checked button unchecks it. Setting every button of
    // the set again restores that one and clears the others, so a click always leaves exactly one
    // checked.
    for (std::size_t b = 0; b < m_buttons[set].size(); ++b) {
        const QSignalBlocker blocker(m_buttons[set][b]);
        m_buttons[set][b]->setChecked(static_cast<int>(b) == button);
    }
    SetModified(true);
}

void CZoomPage::ReadControls()
{
    using M = CZoomPageModel;
    CZoomSettings& copy = m_settings.Get();
    for (int s = 0; s < M::SET_COUNT; ++s) {
        // Stays -1 when no button is checked, and ApplyButton then leaves the value alone: a size
        // of 500 is sent back as 500.
        int checked = -1;
        for (std::size_t b = 0; b < m_buttons[s].size() && checked < 0; ++b)
            if (m_buttons[s][b]->isChecked())
                checked = static_cast<int>(b);
        M::ApplyButton(static_cast<M::Set>(s), checked, &copy);
    }
    // Unlike the buttons, the slider always has a position, so the smoothing is written on each
    // apply even if it wasn't moved.
    M::ApplySmoothing(m_smoothing->value(), &copy);
    // Comes before Send, so the view receives values within the limits of the group.
    copy.Validate();
    m_settings.Send();
    SetModified(false);
}

bool CZoomPage::OnApply()
{
    // Sent once per apply; OK and Apply alike.
    ReadControls();
    return true;
}
