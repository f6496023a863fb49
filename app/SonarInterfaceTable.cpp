#include "app/SonarInterfaceTable.h"

#include "platform/Registry.h"
#include "platform/Trace.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryString.h"
#include "sonar/BDUSonarManager.h"
#include "sonar/EthernetSonarManager.h"
#include "sonar/KRMSonarManager.h"
#include "sonar/ReceiveOnlyEthernetSonarManager.h"
#include "sonar/SimSonarManager.h"
#include "sonar/SonarManager.h"
#include "sonar/TopsideSonarManager.h"
#include "sonar/ZellTowfishSonarManager.h"
#include "sonar/TEVSonarManager.h"

#include <memory>

namespace {

constexpr int kNoInterface = 99;

std::string RootValue(const char* name)
{
    return std::string(REGISTRY_ROOT) + name;
}

// The interface kinds in creation order; kinds without a manager in this build are skipped.
struct InterfaceKind {
    const char* flag;
    CSonarManager* (*create)();
};

const InterfaceKind kKinds[] = {
    {"Simulator", [] { return static_cast<CSonarManager*>(new CSimSonarManager); }},
    {"Ethernet", [] { return static_cast<CSonarManager*>(new CEthernetSonarManager); }},
    {"KEP", [] { return static_cast<CSonarManager*>(new CTopsideSonarManager); }},
    {"BDU", [] { return static_cast<CSonarManager*>(new CBDUSonarManager); }},
    {"RXEthernet", [] { return static_cast<CSonarManager*>(new CReceiveOnlyEthernetSonarManager); }},
    {"RovantZell", [] { return static_cast<CSonarManager*>(new CZellTowfishSonarManager); }},
    {"KRM", [] { return static_cast<CSonarManager*>(new CKRMSonarManager); }},
    {"TEVRovant", [] { return static_cast<CSonarManager*>(new CTEVSonarManager); }},
};

} // namespace

CSonarInterfaceTable::CSonarInterfaceTable(CWnd* frame, CMessageRouter& router) : m_frame(frame), m_router(router)
{
}

CSonarInterfaceTable::~CSonarInterfaceTable()
{
    DestroySonarManagers();
}

void CSonarInterfaceTable::SetActive(CSonarManager* manager)
{
    m_active = manager;
    m_router.SetActiveSonarManager(manager);
}

void CSonarInterfaceTable::CreateSonarManagers()
{
    CSonarManagerSettings& table = Table();
    // Read, as the frame always has, though no kind of that name exists.
    CRegistryDword towfish(RootValue("Sonar Managers\\Towfish"), 0, true);
    (void)static_cast<DWORD>(towfish);

    int slot = 0;
    for (const InterfaceKind& kind : kKinds) {
        CRegistryDword flag(RootValue("Sonar Managers\\") + kind.flag, 0, true);
        if (static_cast<DWORD>(flag) != 1)
            continue;
        if (!kind.create) {
            TRACE("CSonarInterfaceTable::CreateSonarManagers - \"Sonar Managers\\%s\" is enabled, but this "
                  "build has no such sonar interface",
                  kind.flag);
            continue;
        }
        while (slot < MAX_SONAR_MANAGERS && table.Managers[slot])
            ++slot;
        if (slot >= MAX_SONAR_MANAGERS)
            break;
        table.Managers[slot++] = kind.create();
    }
}

void CSonarInterfaceTable::LoadSonarInterfaceSelection()
{
    CSonarManagerSettings& table = Table();
    table.CurrentName = static_cast<std::string>(CRegistryString(RootValue("Sonar Interface Name"), "", true));
    table.CurrentIndex = static_cast<int>(static_cast<DWORD>(CRegistryDword(RootValue("Sonar Interface Index"), kNoInterface, true)));
}

void CSonarInterfaceTable::SaveSonarInterfaceSelection()
{
    CSonarManagerSettings& table = Table();
    if (table.CurrentIndex < 0)
        table.CurrentIndex = kNoInterface;
    platform::RegistryBatch batch;
    CRegistryDword index(RootValue("Sonar Interface Index"), kNoInterface, true);
    index = static_cast<DWORD>(table.CurrentIndex);
    CRegistryString name(RootValue("Sonar Interface Name"), "", true);
    name = table.CurrentName;
}

bool CSonarInterfaceTable::SelectSonarInterface(int index, CSonarManagerSettings* table)
{
    if (!table || index < 0 || index >= MAX_SONAR_MANAGERS || !table->Managers[index])
        return false;
    table->CurrentIndex = index;
    table->CurrentName = table->Managers[index]->GetName();
    return true;
}

LRESULT CSonarInterfaceTable::StartSelectedSonarManager()
{
    CSonarManagerSettings& table = Table();
    const int index = table.CurrentIndex;
    StopSonarManagers();
    if (index < 0 || index >= MAX_SONAR_MANAGERS) {
        SetActive(nullptr);
        return 1;
    }
    CSonarManager* manager = table.Managers[index];
    // Every manager is stopped now: none may stay the active one.
    if (!manager || table.CurrentName != manager->GetName()) {
        SetActive(nullptr);
        return 0;
    }
    const BOOL started = manager->Start(m_frame, CSonarManager::SinkFromDataManager(m_router.GetDataManager()));
    if (!started) {
        SetActive(nullptr);
        return 0;
    }
    SetActive(manager);
    m_router.Subscribers().Subscribe(manager);
    return started;
}

void CSonarInterfaceTable::StopSonarManagers()
{
    CSonarManagerSettings& table = Table();
    for (CSonarManager* manager : table.Managers) {
        if (manager && manager->IsStarted()) {
            manager->Stop();
            m_router.Subscribers().Unsubscribe(manager);
        }
    }
}

void CSonarInterfaceTable::SetControlWindow(CWnd* window)
{
    if (m_control)
        m_router.Subscribers().Unsubscribe(m_control);
    m_control = window;
    if (m_control)
        m_router.Subscribers().Subscribe(m_control);
}

void CSonarInterfaceTable::ShowSonarControlWindow()
{
    if (!m_factory)
        return;
    if (m_control)
        m_router.Subscribers().Unsubscribe(m_control);
    m_control = m_factory(m_control, Table().CurrentName);
    if (m_control)
        m_router.Subscribers().Subscribe(m_control);
}

void CSonarInterfaceTable::DestroySonarManagers()
{
    StopSonarManagers();
    SetActive(nullptr);
    CSonarManagerSettings& table = Table();
    for (CSonarManager*& manager : table.Managers) {
        delete manager;
        manager = nullptr;
    }
}

LRESULT CSonarInterfaceTable::OnSelectSonarInterface(WPARAM index, LPARAM start)
{
    LRESULT result = 0;
    CSonarManagerSettings& table = Table();
    if (start == 0) {
        StopSonarManagers();
        SetActive(nullptr);
        table.CurrentIndex = -1;
        table.CurrentName.clear();
        SaveSonarInterfaceSelection();
        result = 1;
    } else {
        // A refused selection leaves the previous one in force.
        SelectSonarInterface(static_cast<int>(static_cast<std::intptr_t>(index)), &table);
        if (StartSelectedSonarManager()) {
            SaveSonarInterfaceSelection();
            result = 1;
        }
    }
    ShowSonarControlWindow();
    return result;
}

LRESULT CSonarInterfaceTable::OnSetSonarManagers(const CSonarManagerSettings* source)
{
    if (!source)
        return 0;
    CSonarManagerSettings& table = Table();
    // The frame creates and deletes the managers of its table; it takes the selection.
    table.CurrentIndex = source->CurrentIndex;
    table.CurrentName = source->CurrentName;
    const LRESULT result = StartSelectedSonarManager();
    if (result)
        SaveSonarInterfaceSelection();
    return result;
}

bool InstallSonarManagerDefaults()
{
    if (platform::Registry::ValueExists("Sonar Managers", "Simulator"))
        return false;
    return platform::Registry::WriteDword("Sonar Managers", "Simulator", 1);
}
