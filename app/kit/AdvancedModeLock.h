#pragma once
// The advanced-mode lock: the MD5 digest of the typed pass phrase against a reference digest.
// The reference is a setting (a registry string of 32 hex digits) so that no secret is built
// into the program; its default is the digest of the installation's pass phrase.
#include <array>
#include <string>

using MD5Digest = std::array<unsigned char, 16>;

// The registry value of the reference digest below the frame's root.
inline constexpr const char* ADVANCED_MODE_DIGEST_VALUE = "Advanced Mode Digest";
// Hex digest the program uses when the setting is missing.
inline constexpr const char* DEFAULT_ADVANCED_MODE_DIGEST = "ba99bcc3dfa23d48f276480f8ddae7ed";

// MD5 of the text's bytes, without a terminator.
MD5Digest DigestPassPhrase(const std::string& text);
// 32 hex digits (either case) to 16 bytes; false for anything else.
bool ParseDigest(const std::string& hex, MD5Digest* digest);
// The reference digest from the registry; the default when the value is missing or is not
// a digest.
MD5Digest ReadAdvancedModeDigest();
// Byte-for-byte comparison of the text's digest with the reference.
bool IsAdvancedModePassPhrase(const std::string& text);
