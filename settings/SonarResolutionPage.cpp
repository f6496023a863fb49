/*
 * Builds the page's widgets, fills them from the main window's groups each time the page is
 * selected, and sends the page's copy back on apply. A slider move reaches the copy at once
 * through the page model, while the across-track text stays in the box until OnApply has parsed
 * it. The page model does the conversions, so this code only moves values between widgets, the
 * copy and the main window.
 */
#include "settings/SonarResolutionPage.h"

#include "app/kit/MessageArgs.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"
#include "settings/SonarCaps.h"
#include "settings/SonarResolutionPageModel.h"
#include "settings/SonarSettings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

namespace {

// The numeric id becomes the object name, as with the box and the slider, so findChild can locate
// the label.
QLabel* Label(QWidget* parent, const char* text, int id)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    return label;
}

} // namespace

CSonarResolutionPage::CSonarResolutionPage()
    : CSettingsPage(IDD_SONAR_RESOLUTION_PAGE, "Sonar::Resolution")
{
    using M = CSonarResolutionPageModel;
    m_acrossTrack = new QComboBox(this);
    m_acrossTrack->setObjectName("1064");
    m_acrossTrack->setEditable(true);
    // Typed counts stay as typed; the list only suggests.
    m_acrossTrack->setInsertPolicy(QComboBox::NoInsert);
    m_alongTrack = new QSlider(Qt::Horizontal, this);
    m_alongTrack->setObjectName("1189");
    // The range comes from the model because each position is an index into its table.
    m_alongTrack->setRange(M::kMinPosition, M::kMaxPosition);
    m_alongTrack->setTickPosition(QSlider::TicksBelow);
    m_alongTrack->setTickInterval(1);
    m_alongTrack->setPageStep(1);

    auto* layout = new QGridLayout(this);
    layout->addWidget(Label(this, "Across Track:", 1065), 0, 0, 1, 3);
    layout->addWidget(m_acrossTrack, 1, 0);
    layout->addWidget(Label(this, "Samples per Channel", 1192), 1, 1, 1, 2);
    layout->addWidget(Label(this, "Along Track:", 1066), 2, 0, 1, 3);
    layout->addWidget(Label(this, "High Speed", 1190), 3, 0);
    layout->addWidget(m_alongTrack, 3, 1);
    layout->addWidget(Label(this, "High Resolution", 1191), 3, 2);
    // The empty fifth row takes the spare height and keeps the controls together at the top.
    layout->setRowStretch(4, 1);

    connect(m_alongTrack, &QSlider::valueChanged, this, [this](int p) { OnAlongTrackMoved(p); });
    // Typing changes the text without choosing an entry, and choosing an entry changes the index;
    // either one counts as an edit.
    connect(m_acrossTrack, &QComboBox::editTextChanged, this, [this] { SetModified(true); });
    connect(m_acrossTrack, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
}

CSonarResolutionPage::~CSonarResolutionPage() = default;

bool CSonarResolutionPage::OnSetActive()
{
    using M = CSonarResolutionPageModel;
    SetSheetCaption("Sonar Resolution Settings");
    // Filling the widgets must not look like an operator's edit. Unblocked, a slider going from 4
    // back to 2 would run OnAlongTrackMoved and write 256 with the flag off into the copy.
    const QSignalBlocker blockBox(m_acrossTrack);
    const QSignalBlocker blockSlider(m_alongTrack);
    // The middle position stands when there is no main window or the fetch fails.
    m_alongTrack->setValue(2);

    if (HasMainWindow()) {
        if (const CSonarCaps* caps = MsgResult<WM_VORN_GETSONARCAPS>(SendToMainWindow(WM_VORN_GETSONARCAPS))) {
            // This empties the edit text too, so the text has to be set after the list is filled.
            m_acrossTrack->clear();
            for (const std::string& entry : M::SampleCountEntries(*caps))
                m_acrossTrack->addItem(QString::fromStdString(entry));
        }
        // "Use maximum" means 1024, in the frame's own group too, not only in the page's copy.
        if (CSonarResolutionSettings* group = MsgResult<WM_VORN_GETSONARRESOLUTIONSETTINGS>(
                SendToMainWindow(WM_VORN_GETSONARRESOLUTIONSETTINGS));
            group && group->UseMaxAlongTrackResolution)
            group->VirtualAcrossTrackResolution = 1024;
        // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
        if (m_settings.Fetch()) {
            CSonarResolutionSettings& copy = m_settings.Get();
            // Shown only when the sonar settings give no answer below; otherwise their sample
            // count replaces it.
            m_acrossTrack->setEditText(QString::number(copy.AcrossTrackResolution));
            if (copy.UseMaxAlongTrackResolution)
                copy.VirtualAcrossTrackResolution = 1024;
            // A fetched 300 without the flag has no position and shows as 2. The copy still keeps
            // 300 until the operator moves the slider.
            m_alongTrack->setValue(M::PositionOf(copy));
        }
        // The samples the sonar is set to, which is what an apply sends unless changed.
        if (const CSonarSettings* sonar =
                MsgResult<WM_VORN_GETSONARSETTINGS>(SendToMainWindow(WM_VORN_GETSONARSETTINGS)))
            m_acrossTrack->setEditText(QString::number(sonar->Samples));
    }
    SetModified(false);
    return CSettingsPage::OnSetActive();
}

// Changes only the page's copy; the frame's group is reached through OnApply. Position 3 stores
// 512 with the flag off, position 4 stores 1024 with it on.
void CSonarResolutionPage::OnAlongTrackMoved(int position)
{
    CSonarResolutionPageModel::ApplyPosition(position, &m_settings.Get());
    SetModified(true);
}

bool CSonarResolutionPage::OnApply()
{
    // Parsing comes before any store, so a refused text leaves the copy unchanged and nothing is
    // sent.
    int samples = 0;
    std::string error;
    if (!CSonarResolutionPageModel::ParseAcrossTrack(m_acrossTrack->currentText().toStdString(), &samples, &error)) {
        platform::AfxMessageBox(error, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    }
    m_settings.Get().AcrossTrackResolution = samples;
    m_settings.Send();
    return true;
}
