#pragma once
// The pass phrase prompt that unlocks advanced mode. OK always closes it; the caller then
// asks whether the phrase was right.
#include "app/kit/AdvancedModeLock.h"

#include <QDialog>

#include <string>

class QLineEdit;

class CAdvancedModeDlg : public QDialog {
public:
    explicit CAdvancedModeDlg(QWidget* parent = nullptr);
    ~CAdvancedModeDlg() override;

    // Takes the typed text, checks its digest and closes the dialog with OK.
    void OnOkButton();
    // Whether the phrase typed when OK was pressed is the pass phrase.
    bool IsPassPhraseValid() const;
    bool IsValid() const { return valid_; }

    QLineEdit* Edit() const { return edit_; }

private:
    std::string typed_;
    MD5Digest digest_{};
    bool valid_ = false;
    QLineEdit* edit_;
};
