#include "common/net/KeyFingerprint.h"

#include <openssl/evp.h>

std::string KeyFingerprintText(const KeyHash& hash) {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    constexpr int kCharacters = 16; // 80 bits, 5 bits each
    std::string text;
    for (int i = 0; i < kCharacters; ++i) {
        if (i > 0 && i % 4 == 0)
            text += '-';
        // Bits 5i .. 5i+4 of the hash, counted from the first byte's top bit.
        const int bit = 5 * i;
        const unsigned pair = unsigned(hash[size_t(bit / 8)]) << 8 | hash[size_t(bit / 8 + 1)];
        text += kAlphabet[(pair >> (11 - bit % 8)) & 31u];
    }
    return text;
}

KeyHash KeyHashOfPublicKeyInfo(const uint8_t* spki, size_t count) {
    KeyHash hash{};
    unsigned length = 0;
    EVP_Digest(spki, count, hash.data(), &length, EVP_sha256(), nullptr);
    return hash;
}
