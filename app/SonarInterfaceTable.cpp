/*
 * Creates sonar managers for the kinds enabled in the registry and keeps one selected, started and
 * subscribed to the router's messages. The table of slots, the selected index and the selected
 * name live in the router, while this class creates and deletes the managers in the slots. At
 * start-up the managers have to be created before the stored selection can be started. A later
 * change goes through stopping all managers, starting the chosen one and saving the selection only
 * if that worked. The free functions at the end only edit or list the registry switches and touch
 * no manager.
 */
#include "app/SonarInterfaceTable.h"

#include "platform/Registry.h"
#include "platform/Trace.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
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

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

// Stored when nothing is selected. It lies outside the slot range, so StartSelectedSonarManager
// treats it as no selection and returns 1.
constexpr int kNoInterface = 99;

// The interface kinds in creation order; kinds without a manager in this build are skipped.
struct InterfaceKind {
    const char* flag;
    const char* displayName;
    CSonarManager* (*create)();
};

// The order decides the slots: with only Simulator and KEP enabled, they get slots 0 and 1. A new
// kind placed before others therefore shifts the indexes of those after it.
const InterfaceKind kKinds[] = {
    {"Simulator", "Simulator", [] { return static_cast<CSonarManager*>(new CSimSonarManager); }},
    {"Ethernet", "WYN Embedded - Network", [] { return static_cast<CSonarManager*>(new CEthernetSonarManager); }},
    {"KEP", "Topside", [] { return static_cast<CSonarManager*>(new CTopsideSonarManager); }},
    {"BDU", "Basic Deck Unit", [] { return static_cast<CSonarManager*>(new CBDUSonarManager); }},
    {"RXEthernet", "Velkin System",
     [] { return static_cast<CSonarManager*>(new CReceiveOnlyEthernetSonarManager); }},
    {"RovantZell", "Rovant Zell", [] { return static_cast<CSonarManager*>(new CZellTowfishSonarManager); }},
    {"KRM", "KRM Sonar", [] { return static_cast<CSonarManager*>(new CKRMSonarManager); }},
    {"TEVRovant", "TEV Rovant", [] { return static_cast<CSonarManager*>(new CTEVSonarManager); }},
};

// What a fresh installation offers.
const char* const kDefaultKinds[] = {"Simulator"};

constexpr const char* kKindsKey = "Sonar Managers";

std::string Lower(std::string s)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns a pointer into kKinds, or null for an unknown name. WriteKinds relies on this, as it
// compares kinds by address.
const InterfaceKind* FindKind(const std::string& name)
{
    const std::string wanted = Lower(name);
    for (const InterfaceKind& kind : kKinds)
        if (Lower(kind.flag) == wanted || Lower(kind.displayName) == wanted)
            return &kind;
    return nullptr;
}

// Every kind gets a value, so the operator finds each switch in the settings file; the
// chosen ones are 1. Values already there stay unless chosen.
bool WriteKinds(const std::vector<const InterfaceKind*>& chosen)
{
    platform::RegistryBatch batch;
    bool ok = true;
    for (const InterfaceKind& kind : kKinds) {
        const bool on = std::find(chosen.begin(), chosen.end(), &kind) != chosen.end();
        // The write stands before "&& ok" so that one failure does not skip the remaining kinds;
        // the result is still false.
        if (on)
            ok = platform::Registry::WriteDword(kKindsKey, kind.flag, 1) && ok;
        else if (!platform::Registry::ValueExists(kKindsKey, kind.flag))
            ok = platform::Registry::WriteDword(kKindsKey, kind.flag, 0) && ok;
    }
    return ok;
}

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
    // The member and the router's copy are changed together here, so that both name the same
    // manager.
    m_active = manager;
    m_router.SetActiveSonarManager(manager);
}

void CSonarInterfaceTable::CreateSonarManagers()
{
    CSonarManagerSettings& table = Table();
    // Read, as the frame always has, though no kind of that name exists.
    CRegistryDword towfish(RegistryPath(kKindsKey, "Towfish"), 0, true);
    (void)static_cast<DWORD>(towfish);

    int slot = 0;
    for (const InterfaceKind& kind : kKinds) {
        // A missing value reads as 0, and only exactly 1 enables a kind.
        CRegistryDword flag(RegistryPath(kKindsKey, kind.flag), 0, true);
        if (static_cast<DWORD>(flag) != 1)
            continue;
        if (!kind.create) {
            TRACE("CSonarInterfaceTable::CreateSonarManagers - \"Sonar Managers\\%s\" is enabled, but this "
                  "build has no such sonar interface",
                  kind.flag);
            continue;
        }
        // Occupied slots are skipped, never overwritten, so a manager already in the table is not
        // lost. With slot 0 taken, the next one goes to slot 1.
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
    table.CurrentName = static_cast<std::string>(CRegistryString(RegistryPath("Sonar Interface Name"), "", true));
    table.CurrentIndex = static_cast<int>(static_cast<DWORD>(CRegistryDword(RegistryPath("Sonar Interface Index"), kNoInterface, true)));
}

void CSonarInterfaceTable::SaveSonarInterfaceSelection()
{
    CSonarManagerSettings& table = Table();
    // A cleared selection has index -1 in memory; it becomes 99 in the table as well as in the
    // registry.
    if (table.CurrentIndex < 0)
        table.CurrentIndex = kNoInterface;
    platform::RegistryBatch batch;
    CRegistryDword index(RegistryPath("Sonar Interface Index"), kNoInterface, true);
    index = static_cast<DWORD>(table.CurrentIndex);
    CRegistryString name(RegistryPath("Sonar Interface Name"), "", true);
    name = table.CurrentName;
}

bool CSonarInterfaceTable::SelectSonarInterface(int index, CSonarManagerSettings* table)
{
    if (!table || index < 0 || index >= MAX_SONAR_MANAGERS || !table->Managers[index])
        return false;
    // Index and name are set together, because StartSelectedSonarManager refuses to start when
    // they do not match.
    table->CurrentIndex = index;
    table->CurrentName = table->Managers[index]->GetName();
    return true;
}

LRESULT CSonarInterfaceTable::StartSelectedSonarManager()
{
    CSonarManagerSettings& table = Table();
    const int index = table.CurrentIndex;
    // Everything is stopped before the selection is checked, so a failed start leaves no manager
    // running.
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
    // Reached only after a successful start, so a manager that failed is neither active nor
    // subscribed.
    SetActive(manager);
    m_router.Subscribers().Subscribe(manager);
    return started;
}

void CSonarInterfaceTable::StopSonarManagers()
{
    CSonarManagerSettings& table = Table();
    for (CSonarManager* manager : table.Managers) {
        // Only started managers are subscribed by this class, so the started flag also tells which
        // ones to unsubscribe.
        if (manager && manager->IsStarted()) {
            manager->Stop();
            m_router.Subscribers().Unsubscribe(manager);
        }
    }
}

void CSonarInterfaceTable::SetControlWindow(CWnd* window)
{
    // The previous window only leaves the subscriber list; it is not deleted here.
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
    // Must come before the factory call: the factory deletes the current window, and the list
    // would keep a dangling pointer.
    if (m_control)
        m_router.Subscribers().Unsubscribe(m_control);
    m_control = m_factory(m_control, Table().CurrentName);
    if (m_control)
        m_router.Subscribers().Subscribe(m_control);
}

void CSonarInterfaceTable::DestroySonarManagers()
{
    // The order matters: managers are stopped and unsubscribed, then the active pointer is
    // cleared, and only then are they deleted, so the router is left with no pointer to a deleted
    // one.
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
    // A start value of 0 means deselect: everything stops and "no interface" is saved, which
    // counts as success.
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
        // When the requested slot is empty, the previous selection is restarted here, and the
        // result is 1 if that works. After a failed start nothing is saved, so the registry keeps
        // the last selection that was stored.
        if (StartSelectedSonarManager()) {
            SaveSonarInterfaceSelection();
            result = 1;
        }
    }
    // Runs after success and failure alike, and only once CurrentName is final, since the factory
    // chooses the window by that name.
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
    // If this fails, the new selection stays in the table but the registry keeps the old one.
    const LRESULT result = StartSelectedSonarManager();
    if (result)
        SaveSonarInterfaceSelection();
    return result;
}

bool InstallSonarManagerDefaults()
{
    // Any value there is an installer's or the operator's decision.
    if (!platform::Registry::ValueNames(kKindsKey).empty())
        return false;
    std::vector<const InterfaceKind*> chosen;
    for (const char* name : kDefaultKinds)
        chosen.push_back(FindKind(name));
    return WriteKinds(chosen);
}

bool EnableSonarManagers(const std::vector<std::string>& kinds, std::string* error)
{
    std::vector<const InterfaceKind*> chosen;
    // All names are resolved before anything is written, so an unknown name in the middle of the
    // list leaves the registry as it was.
    for (const std::string& name : kinds) {
        const InterfaceKind* kind = FindKind(name);
        if (!kind) {
            if (error)
                *error = "Unknown sonar interface \"" + name + "\"";
            return false;
        }
        chosen.push_back(kind);
    }
    // On a machine with no choice made yet, the installation's defaults come first: naming
    // other kinds adds them, it does not take the simulator away.
    if (platform::Registry::ValueNames(kKindsKey).empty())
        for (const char* name : kDefaultKinds)
            chosen.push_back(FindKind(name));
    // Asking for KEP on a fresh machine writes 1 for KEP and Simulator and 0 for the rest. If
    // Simulator is already stored as 0, it stays 0 and KEP becomes 1.
    if (!WriteKinds(chosen)) {
        if (error)
            *error = "The settings file " + platform::Registry::FilePath() + " could not be written";
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> SonarManagerKinds()
{
    std::vector<std::pair<std::string, std::string>> kinds;
    for (const InterfaceKind& kind : kKinds)
        kinds.emplace_back(kind.flag, kind.displayName);
    return kinds;
}
