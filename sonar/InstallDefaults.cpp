// Sets up what an installer would on a new machine: the simulator is offered in the list
// of sonar interfaces unless the operator has decided otherwise.
#include "app/SonarInterfaceTable.h"
#include "platform/Registry.h"

#include <cstdio>

int main()
{
    if (InstallSonarManagerDefaults())
        std::printf("Enabled the simulator interface in %s\n", platform::Registry::FilePath().c_str());
    return platform::Registry::ValueExists("Sonar Managers", "Simulator") ? 0 : 1;
}
