#pragma once
// The main frame's sonar interfaces: one manager per kind enabled under "Sonar Managers\",
// the operator's stored selection, starting and stopping one interface at a time, and the
// sonar control window that fits it. The frame owns one table and hands it 1717 and 1648;
// the table itself lives in the router's CSonarManagerSettings.
#include "app/MessageRouter.h"
#include "settings/SonarManagerSettings.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class CSonarManager;

class CSonarInterfaceTable {
public:
    // Replaces the control window: given the current one (already off the subscriber list;
    // null the first time) and the active interface name, deletes it and returns the new
    // window (null when none could be made). The frame builds it: it is a widget.
    using ControlWindowFactory = std::function<CWnd*(CWnd* current, const std::string& activeName)>;

    // frame: the managers' parent window and the router's frame; router: its router.
    CSonarInterfaceTable(CWnd* frame, CMessageRouter& router);
    ~CSonarInterfaceTable();  // DestroySonarManagers
    CSonarInterfaceTable(const CSonarInterfaceTable&) = delete;
    CSonarInterfaceTable& operator=(const CSonarInterfaceTable&) = delete;

    void SetControlWindowFactory(ControlWindowFactory factory) { m_factory = std::move(factory); }
    // Takes the control window the frame created at start-up and subscribes it; the
    // factory replaces it later.
    void SetControlWindow(CWnd* window);
    CWnd* GetControlWindow() const { return m_control; }

    // Fills the table from the registry flags; nothing is started.
    void CreateSonarManagers();
    void LoadSonarInterfaceSelection();
    void SaveSonarInterfaceSelection();
    // False (nothing changes) for an index outside 0..15 or an empty slot.
    bool SelectSonarInterface(int index, CSonarManagerSettings* table);
    // Stops every manager and starts the selected one; non-zero on success (no selection
    // counts as success).
    LRESULT StartSelectedSonarManager();
    void StopSonarManagers();
    void ShowSonarControlWindow();
    // Stops and deletes every manager.
    void DestroySonarManagers();

    // 1717 WM_VORN_SELECTSONARINTERFACE (the router relays it afterwards).
    LRESULT OnSelectSonarInterface(WPARAM index, LPARAM start);
    // 1648 WM_VORN_SETSONARMANAGERS.
    LRESULT OnSetSonarManagers(const CSonarManagerSettings* table);

    CSonarManagerSettings& Table() { return m_router.SonarManagers(); }
    CSonarManager* GetActiveSonarManager() const { return m_active; }

private:
    void SetActive(CSonarManager* manager);

    CWnd* m_frame;
    CMessageRouter& m_router;
    CSonarManager* m_active = nullptr;
    CWnd* m_control = nullptr;
    ControlWindowFactory m_factory;
};

// What an installer sets up on a machine that has no "Sonar Managers" value at all: the
// simulator enabled, every other kind listed as 0. True when it was written; once any value
// exists nothing is changed.
bool InstallSonarManagerDefaults();
// The installer's choice: the named kinds (registry name such as "KEP" or display name such
// as "Topside", any case) are set to 1; kinds without a value are listed as 0, others kept.
// False, with nothing written, for an unknown name.
bool EnableSonarManagers(const std::vector<std::string>& kinds, std::string* error);
// Registry name and display name of every kind, in creation order.
std::vector<std::pair<std::string, std::string>> SonarManagerKinds();
