#pragma once
// KeyFingerprint: what names a station's key. The key hash is SHA-256 over the public key's SubjectPublicKeyInfo
// (its DER form, as `openssl pkey -pubin -outform DER` writes it); a presenter pins that hash. The fingerprint is
// the form a person compares by eye: the first 80 bits of the hash in base32 (Crockford's alphabet: digits and
// capitals without I, L, O and U, so nothing reads as another letter), 16 characters in 4 groups of 4,
// "7KQ2-M9XD-0RTV-HB4W". Both programs show it through KeyFingerprintText alone.

#include <array>
#include <cstdint>
#include <string>

using KeyHash = std::array<uint8_t, 32>;

// "XXXX-XXXX-XXXX-XXXX" from the first 80 bits of the hash, most significant bit first.
std::string KeyFingerprintText(const KeyHash& hash);

// The SHA-256 of the DER SubjectPublicKeyInfo bytes `spki` (count bytes).
KeyHash KeyHashOfPublicKeyInfo(const uint8_t* spki, size_t count);
