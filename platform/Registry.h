#pragma once
// Typed DWORD and string values under HKEY_CURRENT_USER "Software\VORN\Ondrell Survey\".
// Key paths use backslashes ("Sonar Settings\", "MainView\Row 1"); an empty key is the root.
// Used from the user-interface thread; guarded all the same.
#include "platform/Types.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

class Registry {
public:
    static DWORD ReadDword(const std::string& key, const std::string& name, DWORD def);
    static std::string ReadString(const std::string& key, const std::string& name, const std::string& def);
    // Without a default: empty when the value is missing or of the other type.
    static std::optional<DWORD> QueryDword(const std::string& key, const std::string& name);
    static std::optional<std::string> QueryString(const std::string& key, const std::string& name);

    static bool WriteDword(const std::string& key, const std::string& name, DWORD value);
    static bool WriteString(const std::string& key, const std::string& name, const std::string& value);
    static bool DeleteValue(const std::string& key, const std::string& name);
    static bool DeleteKey(const std::string& key);
    static bool ValueExists(const std::string& key, const std::string& name);
    static std::vector<std::string> ValueNames(const std::string& key);

    // Writes pending values to the file. Single writes flush themselves unless a batch is open.
    static bool Flush();
    // The path of the backing file (for tests and diagnostics).
    static std::string FilePath();
};

// Defers flushing for a group of writes; the last batch to end flushes once.
class RegistryBatch {
public:
    RegistryBatch();
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;
};

} // namespace platform
