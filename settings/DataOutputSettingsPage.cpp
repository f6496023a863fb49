/*
 * Builds the data output page and moves values between its widgets and the page's copy of the
 * settings group. OnInitDialog fills the two choice lists, fetches the group and shows it; user
 * edits mark the page modified and stay in the widgets until OnApply. There ReadSettings gathers
 * them into a temporary group, and only if the model's Check accepts the entries does it replace
 * the page's copy and get sent. FillChoices has to run before ShowSettings, which looks up the
 * matching list entries.
 */
#include "settings/DataOutputSettingsPage.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/DataOutput.h"
#include "res/Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cstdint>

namespace {

// Gives the widget its control number as object name, so that id 1770 can be looked up as "1770".
// Returning the same pointer type lets creation, naming and assignment stand in one expression.
template <class W>
W* Named(W* widget, UINT id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

cDataOutputSettingsPage::cDataOutputSettingsPage() : CSettingsPage(IDD_DATA_OUTPUT_PAGE, "Data Output")
{
    using M = CDataOutputPageModel;
    m_enable = Named(new QCheckBox("Enable Data Output", this), IDC_DATA_OUTPUT_ENABLE);
    m_defaults = Named(new QPushButton("Set Defaults", this), IDC_DATA_OUTPUT_DEFAULTS);
    m_address = Named(new QLineEdit(this), IDC_DATA_OUTPUT_ADDRESS);
    // Four numbers from 0 to 255, as an address control holds.
    const QString octet = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
    // Each number is optional in the pattern, so that half-typed text such as "192.168." can be
    // entered, while "256" cannot. Partial addresses therefore pass the validator, and OnApply has
    // to check for completeness.
    m_address->setValidator(new QRegularExpressionValidator(
        QRegularExpression("^" + octet + "?(\\." + octet + "?){0,3}$"), m_address));
    m_addressChoices = Named(new QComboBox(this), IDC_DATA_OUTPUT_ADDRESS_CHOICES);
    m_port = Named(new QLineEdit(this), IDC_DATA_OUTPUT_PORT);
    m_portChoices = Named(new QComboBox(this), IDC_DATA_OUTPUT_PORT_CHOICES);

    auto* group = Named(new QGroupBox("Sonar Data Stream Options", this), 1777);
    auto* groupLayout = new QVBoxLayout(group);
    for (std::size_t i = 0; i < m_include.size(); ++i) {
        const M::TFlag& flag = M::GetFlags()[i];
        m_include[i] = Named(new QCheckBox(flag.label, group), flag.controlId);
        groupLayout->addWidget(m_include[i]);
        connect(m_include[i], &QCheckBox::clicked, this, [this] { SetModified(true); });
    }

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_enable, 0, 0, 1, 2);
    grid->addWidget(m_defaults, 0, 2, Qt::AlignRight);
    grid->addWidget(new QLabel("Destination Address:", this), 1, 0);
    grid->addWidget(m_address, 1, 1);
    grid->addWidget(m_addressChoices, 1, 2);
    grid->addWidget(new QLabel("Destination Port:", this), 2, 0);
    grid->addWidget(m_port, 2, 1);
    grid->addWidget(m_portChoices, 2, 2);
    grid->addWidget(group, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);

    // clicked, textEdited and activated come from user action and not from setChecked, setText or
    // setCurrentIndex, so filling the page in ShowSettings does not mark it modified.
    connect(m_enable, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(m_address, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(m_port, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    connect(m_defaults, &QPushButton::clicked, this, [this] { OnSetDefaults(); });
    // Choosing an entry copies its address, held as item data, into the edit box, which is what an
    // apply reads. setText emits no textEdited, hence the explicit SetModified.
    connect(m_addressChoices, &QComboBox::activated, this, [this](int index) {
        m_address->setText(QString::fromStdString(
            FormatDottedAddress(m_addressChoices->itemData(index).toUInt())));
        SetModified(true);
    });
    connect(m_portChoices, &QComboBox::activated, this, [this](int index) {
        m_port->setText(QString::number(m_portChoices->itemData(index).toInt()));
        SetModified(true);
    });
}

cDataOutputSettingsPage::~cDataOutputSettingsPage() = default;

// Fetched once, at first display: unapplied edits stay while the operator visits other pages.
bool cDataOutputSettingsPage::OnInitDialog()
{
    SetSheetCaption("Data Output Settings");
    FillChoices();
    m_settings.Fetch();
    ShowSettings(&m_settings.Get());
    SetModified(false);
    return true;
}

void cDataOutputSettingsPage::FillChoices()
{
    using M = CDataOutputPageModel;
    const QSignalBlocker blockAddresses(m_addressChoices);
    const QSignalBlocker blockPorts(m_portChoices);
    m_addressChoices->clear();
    int adapter = 0;
    for (const auto& a : ListNetworkAdapters()) {
        const std::uint32_t b = BroadcastAddress(a.address, a.mask);
        m_addressChoices->addItem(QString::fromStdString(M::AdapterEntry(b, adapter++)), QVariant::fromValue(b));
    }
    m_addressChoices->addItem(QString::fromStdString(M::LocalBroadcastEntry()),
                              QVariant::fromValue(ParseDottedAddress(M::kLocalBroadcast)));
    // The local broadcast entry comes last and exists even without adapters, so this index is at
    // least 0. ShowSettings may then move the selection to the stored address.
    m_addressChoices->setCurrentIndex(m_addressChoices->count() - 1);

    m_portChoices->clear();
    for (const M::TPort& p : M::GetPorts())
        m_portChoices->addItem(p.text, p.port);
    m_portChoices->setCurrentIndex(0);
}

void cDataOutputSettingsPage::ShowSettings(const CDataOutputSettings* s)
{
    if (!s)
        return;
    {
        const QSignalBlocker blocker(m_enable);
        m_enable->setChecked(s->Enable);
    }
    {
        const QSignalBlocker blockAddress(m_address);
        const QSignalBlocker blockChoices(m_addressChoices);
        m_address->setText(QString::fromStdString(FormatDottedAddress(ParseDottedAddress(s->DestIPAddr))));
        // Entries are matched as formatted text. The loop does not stop at a hit, so of two
        // adapters with the same broadcast address the later is selected. Without a match the
        // selection stays where it was, and the edit box alone shows the address.
        for (int i = 0; i < m_addressChoices->count(); ++i)
            if (FormatDottedAddress(m_addressChoices->itemData(i).toUInt()) == s->DestIPAddr)
                m_addressChoices->setCurrentIndex(i);
    }
    {
        const QSignalBlocker blockPort(m_port);
        const QSignalBlocker blockChoices(m_portChoices);
        m_port->setText(QString::fromStdString(platform::Format("%d", s->DestPort)));
        for (int i = 0; i < m_portChoices->count(); ++i)
            if (m_portChoices->itemData(i).toInt() == s->DestPort)
                m_portChoices->setCurrentIndex(i);
    }
    for (std::size_t i = 0; i < m_include.size(); ++i) {
        const QSignalBlocker blocker(m_include[i]);
        m_include[i]->setChecked(s->*CDataOutputPageModel::GetFlags()[i].member);
    }
}

// Takes the widgets as they stand, without judging them: a typed port of 70000 arrives in DestPort
// as 65536, for Check to refuse. The target must not be null.
void cDataOutputSettingsPage::ReadSettings(CDataOutputSettings* s) const
{
    s->Enable = m_enable->isChecked();
    s->DestIPAddr = FormatDottedAddress(ParseDottedAddress(m_address->text().toStdString()));
    s->DestPort = CDataOutputPageModel::ParsePort(m_port->text().toStdString());
    for (std::size_t i = 0; i < m_include.size(); ++i)
        s->*CDataOutputPageModel::GetFlags()[i].member = m_include[i]->isChecked();
}

void cDataOutputSettingsPage::OnSetDefaults()
{
    // Only the widgets change here; the page's copy keeps its values until an apply.
    const CDataOutputSettings defaults = CDataOutputPageModel::Defaults(m_enable->isChecked());
    ShowSettings(&defaults);
    SetModified(true);
}

bool cDataOutputSettingsPage::OnApply()
{
    using M = CDataOutputPageModel;
    // A working copy, so that a refusal leaves the page's own group untouched.
    CDataOutputSettings edited = m_settings.Get();
    ReadSettings(&edited);
    // The typed text is checked, not edited.DestIPAddr: ReadSettings has already parsed and
    // reformatted that one, and a missing number would no longer show.
    const M::Refusal refusal = M::Check(m_address->text().trimmed().toStdString(), edited.DestPort);
    if (refusal != M::ACCEPTED) {
        platform::AfxMessageBox(M::RefusalText(refusal), platform::MB_OK | platform::MB_ICONEXCLAMATION);
        (refusal == M::ADDRESS_REFUSED ? m_address : m_port)->setFocus();
        return false;
    }
    // Send takes no argument, so the edited group has to be in place before it.
    m_settings.Get() = edited;
    m_settings.Send();
    SetModified(false);
    return CSettingsPage::OnApply();
}
