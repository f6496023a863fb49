#include "settings/RegistryDword.h"

#include "platform/Registry.h"
#include "platform/Trace.h"

CRegistryDword::CRegistryDword(const std::string& key, DWORD defaultValue, bool force, HKEY base)
    : m_base(base), m_default(defaultValue), m_force(force ? 1 : 0)
{
    RegistryKeyParts parts = SplitRegistryKey(key);
    m_keyPath = parts.keyPath;
    m_valueName = parts.valueName;
    Read();
}

CRegistryDword::CRegistryDword(const std::string& key, DWORD defaultValue, HKEY base)
    : CRegistryDword(key, defaultValue, false, base)
{
}

DWORD CRegistryDword::Read() const
{
    // Only the current user's tree exists here.
    if (m_base != HKEY_CURRENT_USER || m_valueName.empty())
        return m_default;
    auto stored = platform::Registry::QueryDword(ProductRelativeKey(m_keyPath), m_valueName);
    if (!stored)
        return m_default;
    m_value = *stored;
    m_read = 1;
    return m_value;
}

void CRegistryDword::Write()
{
    if (m_base != HKEY_CURRENT_USER || m_valueName.empty()
        || !platform::Registry::WriteDword(ProductRelativeKey(m_keyPath), m_valueName, m_value)) {
        TRACE("CRegistryDword::Write - failed to write %s\\%s", m_keyPath.c_str(), m_valueName.c_str());
        return;
    }
    m_read = 1;
}

CRegistryDword::operator DWORD() const
{
    if (!m_read || m_force)
        return Read();
    return m_value;
}

CRegistryDword& CRegistryDword::operator=(DWORD value)
{
    // A value never read may be missing: write it even when it equals the cache, or a
    // value set to 0 would never reach the registry.
    if (m_force || !m_read || value != m_value) {
        m_value = value;
        Write();
    }
    return *this;
}
