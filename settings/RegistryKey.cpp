/*
 * Turns key strings into the path and name that the registry value classes look up. A key is first
 * split at its last backslash, then its path is made relative to the product key.
 */
#include "settings/RegistryKey.h"

#include <cctype>

RegistryKeyParts SplitRegistryKey(const std::string& key)
{
    std::string s = key;
    std::size_t start = s.find_first_not_of('\\');
    // substr throws when given npos, so a key of backslashes alone becomes empty here.
    s = start == std::string::npos ? std::string() : s.substr(start);

    RegistryKeyParts parts;
    std::size_t last = s.rfind('\\');
    if (last == std::string::npos) {
        parts.valueName = s;
        return parts;
    }
    // "\A\B\\C" arrives as "A\B\\C": the path "A\B\" loses its last backslash and the name is "C".
    parts.keyPath = s.substr(0, last);
    while (!parts.keyPath.empty() && parts.keyPath.back() == '\\')
        parts.keyPath.pop_back();
    std::string name = s.substr(last + 1);
    std::size_t first = name.find_first_not_of('\\');
    parts.valueName = first == std::string::npos ? std::string() : name.substr(first);
    return parts;
}

std::string ProductRelativeKey(const std::string& keyPath)
{
    std::string root = REGISTRY_ROOT;
    root.pop_back();  // without its trailing backslash
    if (keyPath.size() < root.size())
        return keyPath;
    for (std::size_t i = 0; i < root.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(keyPath[i])) != std::tolower(static_cast<unsigned char>(root[i])))
            return keyPath;
    if (keyPath.size() == root.size())
        return std::string();
    // A longer name that merely begins like the product key is not below it.
    if (keyPath[root.size()] != '\\')
        return keyPath;
    std::size_t rest = keyPath.find_first_not_of('\\', root.size());
    return rest == std::string::npos ? std::string() : keyPath.substr(rest);
}
