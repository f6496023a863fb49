/*
 * Runs the application page: OnSetActive fills the boxes from the main window, the fetched group
 * and the stored XTF order, and clicks set flags that OnOK reads later. Advanced mode does not
 * wait for OnOK; its click handler sends the new mode to the main window at once. Loading the
 * defaults stores a request for the next start and then posts the restart.
 */
#include "settings/ApplicationPage.h"

#include "app/kit/AdvancedModeDlg.h"
#include "app/kit/Messages.h"
#include "platform/MessageBox.h"
#include "recording/XtfSurvey.h"
#include "res/Resource.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

CApplicationPage::CApplicationPage()
    : CSettingsPage(IDD_APPLICATION_PAGE, "Application"),
      m_store(std::make_unique<CRegistryResetDefaultsStore>())
{
    m_largeToolbar = new QCheckBox("Enable Large Toolbar Buttons", this);
    m_largeToolbar->setObjectName("1374");
    m_advancedMode = new QCheckBox("Enable Advanced Mode", this);
    m_advancedMode->setObjectName("14529");
    m_loadDefaults = new QPushButton("Load Application Default Settings", this);
    m_loadDefaults->setObjectName("1312");
    m_xtfPortNearFirst = new QCheckBox(kXtfPortNearFirstSetting, this);
    m_xtfPortNearFirst->setObjectName("XtfPortNearFirst");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_largeToolbar);
    layout->addWidget(m_advancedMode);
    layout->addWidget(m_xtfPortNearFirst);
    layout->addWidget(m_loadDefaults, 0, Qt::AlignLeft);
    layout->addStretch(1);

    // Clicks only: the page's own filling never reaches these handlers.
    connect(m_largeToolbar, &QCheckBox::clicked, this, [this] { m_changed = true; });
    connect(m_advancedMode, &QCheckBox::clicked, this, [this] { OnAdvancedModeClicked(); });
    connect(m_loadDefaults, &QPushButton::clicked, this, [this] { OnLoadDefaults(); });
    // Of the three boxes, only this one calls SetModified; the large-toolbar box just sets its own
    // flag.
    connect(m_xtfPortNearFirst, &QCheckBox::clicked, this, [this] {
        m_xtfChanged = true;
        SetModified(true);
    });
}

CApplicationPage::~CApplicationPage() = default;

bool CApplicationPage::OnSetActive()
{
    m_settings.Fetch();
    // setChecked does not emit clicked, which the page listens to; the blockers also keep toggled
    // from other listeners while the boxes are filled.
    const QSignalBlocker blockAdvanced(m_advancedMode);
    const QSignalBlocker blockLarge(m_largeToolbar);
    m_advancedMode->setChecked(HasMainWindow() && SendToMainWindow(WM_VORN_GETADVANCEDMODE) == 1);
    m_largeToolbar->setChecked(m_settings.Get().LargeToolbarButtons);
    // A click not yet stored survives leaving the page and coming back, where the stored order
    // would otherwise overwrite it.
    if (!m_xtfChanged)
        m_xtfPortNearFirst->setChecked(StoredXtfPortOrder() == XtfPortOrder::NearRangeFirst);
    // The page keeps its own changed flag; it leaves the sheet's Apply button alone.
    return true;
}

void CApplicationPage::OnOK()
{
    if (CApplicationPageModel::ApplyLargeToolbar(m_changed, m_largeToolbar->isChecked(), &m_settings.Get()))
        m_settings.Send();
    if (m_xtfChanged) {
        StoreXtfPortOrder(m_xtfPortNearFirst->isChecked() ? XtfPortOrder::NearRangeFirst : XtfPortOrder::FarRangeFirst);
        // Once cleared, the next OnSetActive shows the stored order again.
        m_xtfChanged = false;
    }
}

bool CApplicationPage::RunPassPhraseDialog()
{
    // A prompt that was set stands in for both the dialog and its phrase check, so it must return
    // true only when both succeeded.
    if (m_prompt)
        return m_prompt();
    CAdvancedModeDlg dlg(this);
    return dlg.exec() == QDialog::Accepted && dlg.IsPassPhraseValid();
}

void CApplicationPage::OnAdvancedModeClicked()
{
    if (m_sending || !HasMainWindow())
        return;
    // Qt toggles the box before it emits clicked, so this is the state the operator asked for.
    // Unticking needs no pass phrase, because the && then skips the dialog.
    const bool checked = m_advancedMode->isChecked();
    const bool unlocked = checked && RunPassPhraseDialog();
    const auto click = CApplicationPageModel::OnAdvancedModeClicked(checked, unlocked, unlocked, m_sending,
                                                                     HasMainWindow());
    if (!click.send)
        return;
    {
        // A cancelled dialog or a wrong phrase gives mode 0 and keepChecked false: the box is
        // unticked again, and the main window is still sent mode 0.
        const QSignalBlocker blocker(m_advancedMode);
        m_advancedMode->setChecked(click.keepChecked);
    }
    // While the message is being handled, a further click on the box returns at the top of this
    // handler instead of sending a second mode.
    m_sending = true;
    SendToMainWindow(WM_VORN_SETADVANCEDMODE, click.mode);
    m_sending = false;
}

void CApplicationPage::OnLoadDefaults()
{
    if (platform::AfxMessageBox("This will reset all of the application settings.  Do you want to proceed?",
                                platform::MB_YESNO) != platform::IDYES)
        return;
    // The restart is worth nothing unless the next start finds the request.
    if (!m_store || !CApplicationPageModel::StoreResetRequest(*m_store)) {
        platform::AfxMessageBox("The default settings could not be stored.  The application will not restart.",
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    platform::AfxMessageBox(
        "The Ondrell Survey application will now restart in order for the new settings to take effect.",
        platform::MB_OK);
    // The frame closes in order (asking first while recording) and starts the program again.
    PostToMainWindow(WM_VORN_RESTART);
}
