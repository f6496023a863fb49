/*
 * Lays out a password prompt in code and wires its buttons. OK runs OnOkButton, which keeps the
 * text and the result; Cancel skips it, so without an earlier OK the phrase stays empty and
 * IsValid stays false.
 */
#include "app/kit/AdvancedModeDlg.h"

#include "res/Resource.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CAdvancedModeDlg::CAdvancedModeDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Advanced Mode");
    setObjectName(QString("Dialog%1").arg(IDD_ADVANCED_MODE_DLG));
    auto* prompt = new QLabel("Please enter the Advanced Mode Password and Click OK.", this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QString::number(IDC_ADVANCED_MODE_PASSWORD));
    edit_->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOkButton(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CAdvancedModeDlg::~CAdvancedModeDlg()
{
    // The phrase is not kept longer than the dialog.
    std::fill(typed_.begin(), typed_.end(), '\0');
}

void CAdvancedModeDlg::OnOkButton()
{
    typed_ = edit_->text().toStdString();
    digest_ = DigestPassPhrase(typed_);
    // valid_ holds the answer of this moment, while IsPassPhraseValid hashes typed_ again and
    // reads the reference anew. Both must be set before accept, which hands control back to the
    // caller.
    valid_ = digest_ == ReadAdvancedModeDigest();
    accept();
}

bool CAdvancedModeDlg::IsPassPhraseValid() const
{
    return DigestPassPhrase(typed_) == ReadAdvancedModeDigest();
}
