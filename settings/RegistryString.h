/*
 * Behaves like a string variable backed by the registry: converting it reads, assigning to it
 * writes.
 */
#pragma once
// One text registry value, with the rules of CRegistryDword; texts compare case-sensitively.
#include "settings/RegistryKey.h"

#include <string>

class CRegistryString {
public:
    CRegistryString(const std::string& key, const std::string& defaultValue = std::string(),
                    bool force = false, HKEY base = HKEY_CURRENT_USER);
    // Unforced.
    CRegistryString(const std::string& key, const std::string& defaultValue, HKEY base);

    operator std::string() const;
    CRegistryString& operator=(const std::string& value);

    const std::string& GetKeyPath() const { return m_keyPath; }
    const std::string& GetValueName() const { return m_valueName; }
    bool IsRead() const { return m_read != 0; }

private:
    // Const although it fills the cache, hence the mutable members.
    std::string Read() const;
    void Write();

    HKEY m_base;
    std::string m_valueName;
    std::string m_keyPath;
    // Empty until a read succeeds or a value is assigned; the default is never copied into it.
    mutable std::string m_value;
    std::string m_default;
    // 1 once a read or write has succeeded.
    mutable int m_read = 0;
    int m_force;
};
