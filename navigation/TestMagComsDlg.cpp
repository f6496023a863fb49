/*
 * Polls the magnetometer manager on a timer and shows its last reading, with a short list of
 * received lines, newest first. SetManager supplies the source, showing the dialog starts the
 * polling, and closing it stops the timer and lets go of the manager. A tick without a manager
 * changes nothing.
 */
#include "navigation/TestMagComsDlg.h"

#include "platform/Format.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

CTestMagComsDlg::CTestMagComsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Test Magnetometer Coms");
    m_port = new QLabel("COM#", this);
    m_baud = new QLabel("9600 bps", this);
    m_value = new QLabel("0.0", this);
    m_count = new QLabel("0", this);
    m_lines = new QListWidget(this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Conneced on:", this), 0, 0);
    grid->addWidget(m_port, 0, 1);
    grid->addWidget(new QLabel("@", this), 0, 2);
    grid->addWidget(m_baud, 0, 3);
    grid->addWidget(new QLabel("Last Strings Received:", this), 1, 0, 1, 4);
    grid->addWidget(m_lines, 2, 0, 1, 4);
    grid->addWidget(new QLabel("Last Reading Value:", this), 3, 0);
    grid->addWidget(m_value, 3, 1);
    grid->addWidget(new QLabel("Total Reading Count:", this), 4, 0);
    grid->addWidget(m_count, 4, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
}

CTestMagComsDlg::~CTestMagComsDlg() = default;

void CTestMagComsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Forgets the last time listed, so the manager's current line is listed again on reopening,
    // unless its time is 0.
    m_lineTimeShown = 0;
    m_timer->start();
}

void CTestMagComsDlg::closeEvent(QCloseEvent* event)
{
    m_manager = nullptr;
    m_timer->stop();
    QDialog::closeEvent(event);
}

void CTestMagComsDlg::Refresh()
{
    if (!m_manager)
        return;
    TMagReading r;
    m_manager->GetLastReading(&r);
    m_port->setText(QString::fromStdString(r.portName));
    m_baud->setText(QString::number(r.baud));
    // A changed time marks a new line; without this test each tick would list the same line again.
    if (r.lineTime != m_lineTimeShown) {
        m_lineTimeShown = r.lineTime;
        m_lines->insertItem(0, QString::fromStdString(r.rawLine));
        // takeItem only detaches the row, so it must be deleted here. A tenth row pushes out the
        // oldest.
        while (m_lines->count() > kMaxLines)
            delete m_lines->takeItem(m_lines->count() - 1);
    }
    m_value->setText(QString::fromStdString(platform::Format("%0.2f", r.value)));
    m_count->setText(QString::number(r.count));
}
