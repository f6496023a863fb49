#include "settings/DataOutputSettingsPage.h"

#include "app/MessageArgs.h"
#include "app/PageSettings.h"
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
#include <QVBoxLayout>

#include <cstdlib>

namespace {

const char* const kPortRefusedText = "Please enter a destination port from 1 to 65535.";
const char* const kAddressRefusedText =
    "Please enter a destination address of four numbers from 0 to 255, such as 192.168.1.255.";

struct PortChoice {
    const char* text;
    int port;
};
const PortChoice kPorts[] = {{"1409 - TEV/WYN", 1409}, {"1410 - Alternate TEV/WYN", 1410}, {"6500 - KVPC", 6500}};

template <class W>
W* Named(W* widget, UINT id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

cDataOutputSettingsPage::cDataOutputSettingsPage() : CSettingsPage(IDD_DATA_OUTPUT_PAGE, "Data Output")
{
    m_enable = Named(new QCheckBox("Enable Data Output", this), IDC_DATA_OUTPUT_ENABLE);
    m_defaults = Named(new QPushButton("Set Defaults", this), IDC_DATA_OUTPUT_DEFAULTS);
    m_address = Named(new QLineEdit(this), IDC_DATA_OUTPUT_ADDRESS);
    // Four numbers from 0 to 255, as an address control holds.
    const QString octet = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
    m_address->setValidator(new QRegularExpressionValidator(
        QRegularExpression("^" + octet + "?(\\." + octet + "?){0,3}$"), m_address));
    m_addressChoices = Named(new QComboBox(this), IDC_DATA_OUTPUT_ADDRESS_CHOICES);
    m_port = Named(new QLineEdit(this), IDC_DATA_OUTPUT_PORT);
    m_portChoices = Named(new QComboBox(this), IDC_DATA_OUTPUT_PORT_CHOICES);

    auto* group = Named(new QGroupBox("Sonar Data Stream Options", this), 1777);
    const std::pair<UINT, const char*> boxes[7] = {
        {IDC_DATA_OUTPUT_SONAR, "Include Sonar Data"},     {IDC_DATA_OUTPUT_NAV, "Include Nav Data"},
        {IDC_DATA_OUTPUT_FATHO, "Include Fatho Data"},     {IDC_DATA_OUTPUT_NMEA, "Include NMEA Data"},
        {IDC_DATA_OUTPUT_ORIENTATION, "Include Orientation Data"}, {IDC_DATA_OUTPUT_MAG, "Include Mag Data"},
        {IDC_DATA_OUTPUT_CUSTOM, "Include Custom Data"}};
    auto* groupLayout = new QVBoxLayout(group);
    for (int i = 0; i < 7; ++i) {
        m_include[i] = Named(new QCheckBox(boxes[i].second, group), boxes[i].first);
        groupLayout->addWidget(m_include[i]);
        connect(m_include[i], &QCheckBox::clicked, this, [this] { Changed(); });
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

    connect(m_enable, &QCheckBox::clicked, this, [this] { Changed(); });
    connect(m_address, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(m_port, &QLineEdit::textEdited, this, [this] { Changed(); });
    connect(m_defaults, &QPushButton::clicked, this, [this] { OnSetDefaults(); });
    connect(m_addressChoices, &QComboBox::activated, this, [this](int index) {
        m_address->setText(QString::fromStdString(
            FormatDottedAddress(m_addressChoices->itemData(index).toUInt())));
        Changed();
    });
    connect(m_portChoices, &QComboBox::activated, this, [this](int index) {
        m_port->setText(QString::number(m_portChoices->itemData(index).toInt()));
        Changed();
    });
}

cDataOutputSettingsPage::~cDataOutputSettingsPage() = default;

void cDataOutputSettingsPage::Changed()
{
    if (!m_filling)
        SetModified(true);
}

bool cDataOutputSettingsPage::OnInitDialog()
{
    m_filling = true;
    SetSheetCaption("Data Output Settings");
    FillChoices();
    ShowSettings(MsgResult<WM_VORN_GETDATAOUTPUTSETTINGS>(SendToMainWindow(WM_VORN_GETDATAOUTPUTSETTINGS)));
    m_filling = false;
    SetModified(false);
    return true;
}

void cDataOutputSettingsPage::FillChoices()
{
    m_adapterAddresses.clear();
    m_adapterMasks.clear();
    for (const auto& a : ListNetworkAdapters()) {
        m_adapterAddresses.push_back(a.address);
        m_adapterMasks.push_back(a.mask);
    }
    m_addressChoices->clear();
    for (std::size_t i = 0; i < m_adapterAddresses.size(); ++i) {
        const std::uint32_t b = BroadcastAddress(m_adapterAddresses[i], m_adapterMasks[i]);
        m_addressChoices->addItem(
            QString::fromStdString(platform::Format("%s - Adapter #%d", FormatDottedAddress(b).c_str(), static_cast<int>(i))),
            QVariant::fromValue(b));
    }
    m_addressChoices->addItem("127.255.255.255 - Local Broadcast", QVariant::fromValue(ParseDottedAddress("127.255.255.255")));
    m_addressChoices->setCurrentIndex(m_addressChoices->count() - 1);

    m_portChoices->clear();
    for (const auto& p : kPorts)
        m_portChoices->addItem(p.text, p.port);
    m_portChoices->setCurrentIndex(0);
}

void cDataOutputSettingsPage::ShowSettings(const CDataOutputSettings* s)
{
    if (!s)
        return;
    const bool filling = m_filling;
    m_filling = true;
    m_enable->setChecked(s->Enable);
    m_address->setText(QString::fromStdString(FormatDottedAddress(ParseDottedAddress(s->DestIPAddr))));
    for (int i = 0; i < m_addressChoices->count(); ++i)
        if (FormatDottedAddress(m_addressChoices->itemData(i).toUInt()) == s->DestIPAddr)
            m_addressChoices->setCurrentIndex(i);
    m_port->setText(QString::fromStdString(platform::Format("%d", s->DestPort)));
    for (int i = 0; i < m_portChoices->count(); ++i)
        if (m_portChoices->itemData(i).toInt() == s->DestPort)
            m_portChoices->setCurrentIndex(i);
    const bool flags[7] = {s->IncludeSonarData, s->IncludeNavData,         s->IncludeFathoData, s->IncludeNMEAData,
                           s->IncludeOrientationData, s->IncludeMagData, s->IncludeCustomData};
    for (int i = 0; i < 7; ++i)
        m_include[i]->setChecked(flags[i]);
    m_filling = filling;
}

void cDataOutputSettingsPage::ReadSettings(CDataOutputSettings* s) const
{
    s->Enable = m_enable->isChecked();
    s->DestIPAddr = FormatDottedAddress(ParseDottedAddress(m_address->text().toStdString()));
    // Text without digits reads as 0; a number too long for an int reads as out of range.
    const std::string port = m_port->text().trimmed().toStdString();
    const long long value = std::strtoll(port.c_str(), nullptr, 10);
    s->DestPort = value > 65535 ? 65536 : (value < -1 ? -1 : static_cast<int>(value));
    s->IncludeSonarData = m_include[0]->isChecked();
    s->IncludeNavData = m_include[1]->isChecked();
    s->IncludeFathoData = m_include[2]->isChecked();
    s->IncludeNMEAData = m_include[3]->isChecked();
    s->IncludeOrientationData = m_include[4]->isChecked();
    s->IncludeMagData = m_include[5]->isChecked();
    s->IncludeCustomData = m_include[6]->isChecked();
}

void cDataOutputSettingsPage::OnSetDefaults()
{
    CDataOutputSettings defaults;
    defaults.Enable = m_enable->isChecked();
    ShowSettings(&defaults);
    Changed();
}

bool cDataOutputSettingsPage::OnApply()
{
    // A partial address would be sent with zeros for its missing numbers.
    if (!IsCompleteDottedAddress(m_address->text().trimmed().toStdString())) {
        platform::AfxMessageBox(kAddressRefusedText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_address->setFocus();
        return false;
    }
    CDataOutputSettings settings;
    ReadSettings(&settings);
    if (!IsValidDataOutputPort(settings.DestPort)) {
        platform::AfxMessageBox(kPortRefusedText, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_port->setFocus();
        return false;
    }
    SendToMainWindow(WM_VORN_SETDATAOUTPUTSETTINGS, MsgW<WM_VORN_SETDATAOUTPUTSETTINGS>(&settings));
    SetModified(false);
    return CSettingsPage::OnApply();
}
