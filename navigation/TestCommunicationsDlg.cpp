/*
 * Shows the NMEA manager's counts and last strings as a grid of selectable labels. A table of rows
 * drives the constructor, which makes a caption and a value label for each row and files the value
 * label under the row's id. Showing the dialog looks for a manager if none is set and starts the
 * timer. Each tick calls Refresh, which copies the statistics into m_Stats and writes them to the
 * labels by id, so the table and Refresh must use the same ids.
 */
#include "navigation/TestCommunicationsDlg.h"

#include "app/kit/Messages.h"
#include "app/kit/PageSettings.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

struct Row {
    const char* caption;
    // Key of the value label in m_Values. Where Refresh fills a count and its last string as a
    // pair, the string's id must be the count's id plus one, as 1116 and 1117 for RMC.
    int id;
    // Picks the text shown until a refresh replaces it: "0" for a count, "None" for a string.
    bool count;
};

const Row kRows[] = {
    {"Bad String Count:", 1112, true},        {"Incomplete String Count:", 1113, true},
    {"Bad Checksum Count:", 1114, true},
    // Dropped by the port before they reach the manager: without this line nobody would see
    // a receiver that sends them.
    {"Over-long String Count:", 1140, true},
    {"Last Bad String:", 1115, false},
    {"RMC Count:", 1116, true},               {"Last RMC String:", 1117, false},
    {"HDT Count:", 1118, true},               {"Last HDT String:", 1119, false},
    {"GGA Count:", 1120, true},               {"Last GGA String:", 1121, false},
    {"VTG Count:", 1122, true},               {"Last VTG String:", 1123, false},
    {"GLL Count:", 1124, true},               {"Last GLL String:", 1125, false},
    {"ZDA Count:", 1126, true},               {"Last ZDA String:", 1127, false},
    {"DPT String Count:", 1128, true},        {"Last DPT String:", 1129, false},
    {"DBT String Count:", 1130, true},        {"Last DBT String:", 1131, false},
    {"DBS String Count:", 1136, true},        {"Last DBS String:", 1137, false},
    {"Unknown String Count:", 1138, true},    {"Last Unknown String:", 1139, false},
};

} // namespace

CTestCommunicationsDlg::CTestCommunicationsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Test Communications");
    auto* grid = new QGridLayout(this);
    int r = 0;
    for (const Row& row : kRows) {
        grid->addWidget(new QLabel(row.caption, this), r, 0);
        auto* value = new QLabel(row.count ? "0" : "None", this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, r, 1);
        m_Values[row.id] = value;
        ++r;
    }
    auto* close = new QPushButton("Close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    grid->addWidget(close, r, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(kTimerMs);
    connect(m_pTimer, &QTimer::timeout, this, [this] { Refresh(); });
}

CTestCommunicationsDlg::~CTestCommunicationsDlg() = default;

void CTestCommunicationsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A manager already held is kept; otherwise the main window is asked again at each showing.
    if (!m_pManager)
        m_pManager = MsgResult<WM_VORN_GETNMEAMANAGER>(SendToMainWindow(WM_VORN_GETNMEAMANAGER));
    m_pTimer->start();
}

QLabel* CTestCommunicationsDlg::Value(int id) const
{
    auto it = m_Values.find(id);
    return it == m_Values.end() ? nullptr : it->second;
}

void CTestCommunicationsDlg::Refresh()
{
    if (!m_pManager)
        return;
    m_pManager->GetStatistics(&m_Stats);
    // The lookup adds a null label for an id missing from kRows, and setText on it would crash: an
    // id used here needs a row there.
    auto count = [this](int id, int n) { m_Values[id]->setText(QString::number(n)); };
    auto text = [this](int id, const std::string& s) { m_Values[id]->setText(QString::fromStdString(s)); };
    const TNMEAStatEntry& bad = m_Stats.entries[NMEA_STAT_BAD];
    count(1112, bad.count);
    // The bad entry's third number feeds the "Incomplete String Count" row.
    count(1113, bad.third);
    count(1114, m_Stats.badChecksumCount);
    count(1140, m_Stats.overlongCount);
    text(1115, bad.text);
    // HDG has no line; DBS keeps its initial texts.
    const std::pair<int, int> entries[] = {{NMEA_STAT_RMC, 1116}, {NMEA_STAT_HDT, 1118}, {NMEA_STAT_GGA, 1120},
                                           {NMEA_STAT_VTG, 1122}, {NMEA_STAT_GLL, 1124}, {NMEA_STAT_ZDA, 1126},
                                           {NMEA_STAT_DPT, 1128}, {NMEA_STAT_DBT, 1130}, {NMEA_STAT_UNKNOWN, 1138}};
    for (const auto& [entry, id] : entries) {
        count(id, m_Stats.entries[entry].count);
        text(id + 1, m_Stats.entries[entry].text);
    }
}
