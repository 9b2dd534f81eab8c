#pragma once
// AccessSecret: what the station puts into the access exchange of an encrypted connection (PakeMessages.h), read
// from the settings at the moment its share goes out: whether it asks for the password and for the screen code,
// the salt and argon2id value of the stored password, and the code then in force. Never the password itself: the
// station keeps only the salted value, and the presenter makes the same value from the typed password and the salt.

#include "common/net/PakeMessages.h"

#include <array>
#include <string>

struct AccessSecret {
    wire::AccessOffer offer;
    cpace::Bytes passwordValue; // 32 bytes, or empty (no password asked for, or the empty password)
    std::string screenCode;     // 4 digits, or empty
    // False when a password is asked for but its stored value cannot take part (a hash of other parameters than
    // the exchange fixes, or not a hash of ours): no presenter can prove it until it is set again in Setup.
    bool usable = true;

    // From StationSettings and ScreenCode now.
    static AccessSecret Now();
    // The salt and hash of a stored argon2id string made with the exchange's parameters; false for anything else.
    static bool ValueOfStoredHash(const std::string& stored, std::array<uint8_t, wire::kAccessSaltBytes>* salt,
                                  std::array<uint8_t, wire::kPasswordValueBytes>* value);
    // True when nothing secret is asked for: the exchange then only binds the session.
    bool Open() const { return offer.needs == 0; }
    cpace::Bytes Prs() const { return wire::AccessPrs(passwordValue, screenCode); }
};
