#pragma once
// A main frame reduced to what the sonar interfaces need: the router, and the interface
// table it hands 1717 and 1648 to.
#include "app/MessageRouter.h"
#include "app/SonarInterfaceTable.h"
#include "platform/Registry.h"
#include "settings/RegistryKey.h"

#include <string>
#include <vector>

class CTableFrame : public CWnd, public CRouterHost {
public:
    CMessageRouter router{this, this};
    CSonarInterfaceTable table;
    std::vector<std::string> controlWindows;  // active names the control window was made for

    // parent: the managers' parent window; the frame itself when null.
    explicit CTableFrame(CWnd* parent = nullptr) : table(parent ? parent : this, router)
    {
        CreateHandle();
        router.SonarSettings().SetRegistryPath(std::string(REGISTRY_ROOT) + "Sonar Settings\\");
        router.UnitSettings().SetRegistryPath(std::string(REGISTRY_ROOT) + "Unit Settings\\");
        table.SetControlWindowFactory([this](CWnd* current, const std::string& name) -> CWnd* {
            delete current;
            controlWindows.push_back(name);
            auto* w = new CWnd;
            w->CreateHandle();
            return w;
        });
    }
    ~CTableFrame() override
    {
        table.DestroySonarManagers();
        delete table.GetControlWindow();
    }

    LRESULT SelectSonarInterface(WPARAM index, LPARAM start) override { return table.OnSelectSonarInterface(index, start); }
    LRESULT SetSonarManagers(CSonarManagerSettings* t) override { return table.OnSetSonarManagers(t); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router.WindowProc(msg, w, l); }
};

// A registry without interface flags or a stored selection.
inline void ClearSonarRegistry()
{
    platform::Registry::DeleteKey("Sonar Managers");
    platform::Registry::DeleteValue("", "Sonar Interface Index");
    platform::Registry::DeleteValue("", "Sonar Interface Name");
}
