#pragma once
// The settings page from which the operator starts or stops one of the sonar interfaces the
// frame created. It follows starts and stops made elsewhere by subscribing to the frame.
#include "app/kit/SettingsPage.h"
#include "platform/Wnd.h"

class CSonarManagerSettings;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

class CSonarInterfacePage : public CSettingsPage, public CWnd {
public:
    static constexpr UINT IDD = 127;

    explicit CSonarInterfacePage(QWidget* parent = nullptr);
    ~CSonarInterfacePage() override;

    bool OnSetActive() override;

    void FillInterfaceList();
    bool IsSelectedInterfaceStarted() const;
    void UpdateStartButton();
    void OnStartStop();
    void OnAdvancedSettings();

    QListWidget* InterfaceList() const { return m_list; }
    QPushButton* StartButton() const { return m_start; }
    QPushButton* AdvancedButton() const { return m_advanced; }
    QPlainTextEdit* InterfaceMessages() const { return m_messages; }
    bool IsSubscribed() const { return m_subscribed; }

protected:
    bool OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    int SelectedSlot() const;
    void Unsubscribe();

    CSonarManagerSettings* m_table = nullptr;
    bool m_subscribed = false;
    QListWidget* m_list = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_advanced = nullptr;
    QLabel* m_messagesCaption = nullptr;
    QPlainTextEdit* m_messages = nullptr;
};
