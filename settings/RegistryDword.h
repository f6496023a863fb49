#pragma once
// One DWORD registry value: read when built, handed out from its cache (or re-read while
// it has never been read, or always when forced), written when assigned a new value.
#include "platform/Types.h"
#include "settings/RegistryKey.h"

#include <string>

class CRegistryDword {
public:
    CRegistryDword(const std::string& key, DWORD defaultValue = 0, bool force = false,
                   HKEY base = HKEY_CURRENT_USER);
    // Unforced.
    CRegistryDword(const std::string& key, DWORD defaultValue, HKEY base);

    operator DWORD() const;
    CRegistryDword& operator=(DWORD value);

    const std::string& GetKeyPath() const { return m_keyPath; }
    const std::string& GetValueName() const { return m_valueName; }
    bool IsRead() const { return m_read != 0; }

private:
    DWORD Read() const;
    void Write();

    HKEY m_base;
    std::string m_valueName;
    std::string m_keyPath;
    mutable DWORD m_value = 0;
    DWORD m_default;
    mutable int m_read = 0;
    int m_force;
};
