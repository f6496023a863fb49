#pragma once
// The towed towfish's advanced settings window: the versions the towfish reports and the
// zeroing of its pressure sensor. Its manager creates it hidden, feeds it by posted messages
// and shows it on request.
#include "platform/Wnd.h"

#include <QDialog>

#include <memory>

class CZellTowfishSonarManager;
class QLabel;
class QPushButton;

class ZellRovantConfigDlg : public QDialog, public CWnd {
public:
    static constexpr UINT IDD = 235;
    static constexpr UINT IDC_ZERO_PRESSURE = 1041;

    explicit ZellRovantConfigDlg(CZellTowfishSonarManager* owner);
    ~ZellRovantConfigDlg() override;

    // Creates the window hidden; true on success.
    bool Create();

    // The text of a value control by its id (1926, 1928, 1943 ... 1948); empty for others.
    QString ValueText(UINT id) const;
    QPushButton* ZeroButton() const { return m_zero; }

    // What the program hands the manager to make its dialog.
    static std::unique_ptr<CWnd> CreateFor(CZellTowfishSonarManager* owner);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    QLabel* Value(UINT id) const;
    void ShowCentred();

    CZellTowfishSonarManager* m_owner;
    QPushButton* m_zero = nullptr;
};
