/*
 * Reads and writes one registry text through a cache. The constructor splits the key and reads
 * once; later reads use the cache unless the object is forced or has never found a value.
 */
#include "settings/RegistryString.h"

#include "platform/Registry.h"
#include "platform/Trace.h"

#include <cstring>

CRegistryString::CRegistryString(const std::string& key, const std::string& defaultValue, bool force,
                                 HKEY base)
    : m_base(base), m_default(defaultValue), m_force(force ? 1 : 0)
{
    // Read needs both halves, so the split comes first.
    RegistryKeyParts parts = SplitRegistryKey(key);
    m_keyPath = parts.keyPath;
    m_valueName = parts.valueName;
    Read();
}

CRegistryString::CRegistryString(const std::string& key, const std::string& defaultValue, HKEY base)
    : CRegistryString(key, defaultValue, false, base)
{
}

std::string CRegistryString::Read() const
{
    if (m_base != HKEY_CURRENT_USER || m_valueName.empty())
        return m_default;
    auto stored = platform::Registry::QueryString(ProductRelativeKey(m_keyPath), m_valueName);
    // A missing value leaves m_read and the cache alone, so the next conversion asks the registry
    // again.
    if (!stored)
        return m_default;
    // A stored text ends at its first zero.
    m_value.assign(stored->c_str(), std::strlen(stored->c_str()));
    m_read = 1;
    return m_value;
}

void CRegistryString::Write()
{
    // Stored only up to the first zero character, as Read would return it; the cache keeps the
    // whole text.
    std::string text(m_value.c_str());
    if (m_base != HKEY_CURRENT_USER || m_valueName.empty()
        || !platform::Registry::WriteString(ProductRelativeKey(m_keyPath), m_valueName, text)) {
        TRACE("CRegistryString::Write - failed to write %s\\%s", m_keyPath.c_str(), m_valueName.c_str());
        // m_read stays as it was, so after a failed first write the next assignment tries again.
        return;
    }
    m_read = 1;
}

CRegistryString::operator std::string() const
{
    if (!m_read || m_force)
        return Read();
    return m_value;
}

CRegistryString& CRegistryString::operator=(const std::string& value)
{
    // As for DWORDs: a value never read is written even when it equals the cache.
    if (m_force || !m_read || value != m_value) {
        m_value = value;
        Write();
    }
    return *this;
}
