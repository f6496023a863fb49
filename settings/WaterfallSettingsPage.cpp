/*
 * Shows one waterfall view's feature settings as a channel list and a column of check boxes, and
 * sends the edited group back. SetViewIndex decides which view's group is used, OnSetActive
 * fetches it and fills the controls, and OnApply reads them into the same copy and sends that.
 * Texts, ids and value rules come from CWaterfallSettingsPageModel, and m_flags is indexed by its
 * Flag enum.
 */
#include "settings/WaterfallSettingsPage.h"

#include "res/Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>

CWaterfallSettingsPage::CWaterfallSettingsPage()
    : CSettingsPage(IDD_WATERFALL_SETTINGS_PAGE, "Master View::Waterfall Settings")
{
    using M = CWaterfallSettingsPageModel;
    auto* layout = new QFormLayout(this);
    auto* label = new QLabel("View Channels:", this);
    label->setObjectName("1755");
    m_channels = new QComboBox(this);
    m_channels->setObjectName("1756");
    label->setBuddy(m_channels);
    layout->addRow(label, m_channels);
    // The list is still empty here; ShowSettings fills it later with signals blocked, so only a
    // change by the operator marks the page modified.
    connect(m_channels, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
    for (int f = 0; f < M::FLAG_COUNT; ++f) {
        const M::TFlagBox& box = M::GetFlagBox(static_cast<M::Flag>(f));
        auto* check = new QCheckBox(box.text, this);
        check->setObjectName(QString::number(box.id));
        // Right-to-left layout puts the box at the right, with its text to the left of it.
        if (box.textLeft)
            check->setLayoutDirection(Qt::RightToLeft);
        layout->addRow(check);
        connect(check, &QCheckBox::toggled, this, [this] { SetModified(true); });
        m_flags[f] = check;
    }
}

CWaterfallSettingsPage::~CWaterfallSettingsPage() = default;

void CWaterfallSettingsPage::SetViewIndex(int view)
{
    m_view = view;
    m_settings.UseOneOf<WM_VORN_GETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS2>(
        CWaterfallSettingsPageModel::GetterOf(view));
    SetTitle(view == 0 ? "Waterfall View 1::Settings" : "Waterfall View 2::Settings");
}

bool CWaterfallSettingsPage::OnSetActive()
{
    // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
    m_settings.Fetch();
    ShowSettings();
    return CSettingsPage::OnSetActive();
}

void CWaterfallSettingsPage::ShowSettings()
{
    using M = CWaterfallSettingsPageModel;
    {
        // Clearing and refilling moves the current index, which would otherwise mark the page
        // modified without an edit.
        const QSignalBlocker blocker(m_channels);
        m_channels->clear();
        for (const M::TEntry& entry : M::ChannelEntries())
            m_channels->addItem(QString::fromStdString(entry.text), entry.data);
        // Looks the entry up by its data rather than its row, so the selection doesn't depend on
        // the order of the items.
        m_channels->setCurrentIndex(m_channels->findData(M::ChannelEntryOf(m_settings.Get())));
    }
    for (int f = 0; f < M::FLAG_COUNT; ++f) {
        const auto flag = static_cast<M::Flag>(f);
        const QSignalBlocker blocker(m_flags[f]);
        m_flags[f]->setChecked(M::GetFlag(flag, m_settings.Get()));
        // Hidden boxes still hold the values shown, so they travel back unchanged.
        m_flags[f]->setVisible(M::ShowsFlag(flag, m_view));
    }
}

bool CWaterfallSettingsPage::OnApply()
{
    using M = CWaterfallSettingsPageModel;
    // Edits the held copy instead of a fresh group, so that fields without a control, such as
    // SlantRangeCorrection, go back with the values they had.
    CWaterfallFeatureSettings& copy = m_settings.Get();
    for (int f = 0; f < M::FLAG_COUNT; ++f)
        M::SetFlag(static_cast<M::Flag>(f), m_flags[f]->isChecked(), &copy);
    const QVariant channels = m_channels->currentData();
    // With nothing selected currentData is invalid, and 0 stands for the first entry, automatic
    // selection.
    M::ApplyChannelEntry(channels.isValid() ? channels.toInt() : 0, &copy);
    m_settings.Send();
    return true;
}
