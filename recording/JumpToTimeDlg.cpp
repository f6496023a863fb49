/*
 * Asks for a time in three edit boxes and keeps it as whole hours, minutes and seconds.
 * SetTimeSeconds splits a time into these fields and Refresh writes them to the boxes; typing goes
 * the other way through OnEdited, and GetTimeSeconds adds the fields up again. RunModal shows the
 * dialog unless a runner is set.
 */
#include "recording/JumpToTimeDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

CJumpToTimeDlg::Runner& TheRunner()
{
    static CJumpToTimeDlg::Runner runner;
    return runner;
}

} // namespace

CJumpToTimeDlg::CJumpToTimeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Jump to Time");
    setObjectName("Dialog120");
    auto* grid = new QGridLayout(this);
    const char* captions[3] = {"Hour", "Min.", "Sec."};
    const int captionIds[3] = {1052, 1053, 1054};
    const int editIds[3] = {1049, 1050, 1051};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(captions[i], this);
        label->setObjectName(QString("Control%1").arg(captionIds[i]));
        grid->addWidget(label, 0, i);
        m_edits[i] = new QLineEdit(this);
        m_edits[i]->setObjectName(QString("Control%1").arg(editIds[i]));
        grid->addWidget(m_edits[i], 1, i);
        QObject::connect(m_edits[i], &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton("Jump", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 2, 0, 1, 3);
    Refresh();
}

void CJumpToTimeDlg::SetTimeSeconds(double seconds)
{
    // Zero, negative, NaN and infinite times all become 0, and fractions are dropped: 3725.9 gives
    // 01, 02 and 05.
    const long long whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    m_hours = static_cast<int>(std::min<long long>(whole / 3600, 1 << 30));
    m_minutes = static_cast<int>((whole / 60) % 60);
    m_seconds = static_cast<int>(whole % 60);
    Refresh();
}

double CJumpToTimeDlg::GetTimeSeconds() const
{
    // The double factors keep large hour counts, which may reach 1 << 30, from overflowing an int.
    return m_seconds + 60.0 * m_minutes + 3600.0 * m_hours;
}

void CJumpToTimeDlg::Refresh()
{
    const int values[3] = {m_hours, m_minutes, m_seconds};
    // setText does not emit textEdited, so filling the boxes does not call OnEdited.
    for (int i = 0; i < 3; ++i)
        m_edits[i]->setText(QString::asprintf("%02d", values[i]));
}

void CJumpToTimeDlg::OnEdited(int i)
{
    bool ok = false;
    long long v = m_edits[i]->text().trimmed().toLongLong(&ok);
    if (!ok)
        v = 0;
    // Only the field is limited, the box keeps what was typed: 75 minutes stay visible but count
    // as 59.
    v = std::max<long long>(v, 0);
    if (i == 0)
        m_hours = static_cast<int>(std::min<long long>(v, 1 << 30));
    else
        (i == 1 ? m_minutes : m_seconds) = static_cast<int>(std::min<long long>(v, 59));
}

int CJumpToTimeDlg::RunModal(CJumpToTimeDlg& dialog)
{
    // An empty runner, the initial state, leads to the real dialog.
    if (TheRunner())
        return TheRunner()(dialog);
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CJumpToTimeDlg::SetRunner(Runner runner)
{
    TheRunner() = std::move(runner);
}
