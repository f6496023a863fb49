/*
 * Hashes a phrase, decodes the hex reference and compares the two as 16-byte arrays, so the letter
 * case of the stored hex has no influence.
 */
#include "app/kit/AdvancedModeLock.h"

#include "settings/RegistryKey.h"
#include "data/MD5.h"
#include "settings/RegistryString.h"

#include <cctype>

MD5Digest DigestPassPhrase(const std::string& text)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, text.data(), text.size());
    MD5Digest digest{};
    MD5Final(digest.data(), &context);
    return digest;
}

bool ParseDigest(const std::string& hex, MD5Digest* digest)
{
    if (hex.size() != 32)
        return false;
    // Decoded into a local, so a bad digit halfway leaves the caller's digest untouched.
    MD5Digest bytes{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(hex[i]));
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else
            return false;
        // An even position is the high half of its byte: "a7" gives 10 << 4 = 160, then 160 | 7 =
        // 167.
        bytes[i / 2] = static_cast<unsigned char>(bytes[i / 2] | (i % 2 == 0 ? nibble << 4 : nibble));
    }
    // A null target turns the call into a mere format check.
    if (digest)
        *digest = bytes;
    return true;
}

MD5Digest ReadAdvancedModeDigest()
{
    CRegistryString stored(RegistryPath(ADVANCED_MODE_DIGEST_VALUE),
                           DEFAULT_ADVANCED_MODE_DIGEST, true);
    MD5Digest digest{};
    if (!ParseDigest(static_cast<std::string>(stored), &digest))
        ParseDigest(DEFAULT_ADVANCED_MODE_DIGEST, &digest);
    return digest;
}

bool IsAdvancedModePassPhrase(const std::string& text)
{
    return DigestPassPhrase(text) == ReadAdvancedModeDigest();
}
