#pragma once
// Key strings of registry values: "subkey path\value name" below a base key. The program
// owns one registry tree, its product key; paths below it are given either in full
// ("Software\VORN\Ondrell Survey\Sonar Settings\Range") or relative to it.
#include <cstdint>
#include <string>
#include <string_view>

enum class HKEY : std::uintptr_t {};
inline constexpr HKEY HKEY_CURRENT_USER = static_cast<HKEY>(0x80000001u);

// The product key below HKEY_CURRENT_USER.
inline constexpr const char* REGISTRY_ROOT = "Software\\VORN\\Ondrell Survey\\";

// The full key of a value given below the product key ("Sonar Control\SOG").
inline std::string RegistryPath(std::string_view relative)
{
    return std::string(REGISTRY_ROOT).append(relative);
}

// The same for a value in a subkey of the product key ("MainView", "AModeHeight").
inline std::string RegistryPath(std::string_view subkey, std::string_view name)
{
    return std::string(REGISTRY_ROOT).append(subkey).append("\\").append(name);
}

struct RegistryKeyParts {
    std::string keyPath;    // below the base key, no backslash at either end
    std::string valueName;
};

// Leading backslashes go; the last backslash splits path and name; the path loses its
// trailing backslashes and the name its leading ones. No backslash: empty path.
RegistryKeyParts SplitRegistryKey(const std::string& key);

// The key of the product's store for a path below HKEY_CURRENT_USER: the product key
// prefix (any case) is removed; other paths are taken as relative to the product key.
std::string ProductRelativeKey(const std::string& keyPath);
