/*
 * Gathers what the access exchange needs from the settings. Now() notes which secrets are asked
 * for, and for a stored password has ValueOfStoredHash split the argon2id string into salt and
 * value. The salt goes into the offer for the presenter, while the value stays in passwordValue.
 */
#include "station/AccessSecret.h"

#include "station/ScreenCode.h"
#include "station/StationSettings.h"

#include <sodium.h>

#include <cstdio>

bool AccessSecret::ValueOfStoredHash(const std::string& stored, std::array<uint8_t, wire::kAccessSaltBytes>* salt,
                                     std::array<uint8_t, wire::kPasswordValueBytes>* value) {
    // "$argon2id$v=19$m=KIB,t=PASSES,p=LANES$SALT$HASH", salt and hash in base64 without padding.
    char prefix[64];
    // The string counts memory in KiB and the constant in bytes, hence the division: 64 MiB would
    // read m=65536. The comparison is textual, so any other memory, passes or lanes is refused.
    std::snprintf(prefix, sizeof prefix, "$argon2id$v=19$m=%zu,t=%llu,p=1$", wire::kPasswordValueMemory / 1024,
                  wire::kPasswordValuePasses);
    const std::string head(prefix);
    if (stored.compare(0, head.size(), head) != 0)
        return false;
    const size_t dollar = stored.find('$', head.size());
    // sodium_init() returns 1 when the library is already set up, so just a negative result is a
    // failure.
    if (dollar == std::string::npos || sodium_init() < 0)
        return false;
    const std::string saltText = stored.substr(head.size(), dollar - head.size());
    const std::string hashText = stored.substr(dollar + 1);
    size_t saltLength = 0, hashLength = 0;
    const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    if (sodium_base642bin(salt->data(), salt->size(), saltText.data(), saltText.size(), nullptr, &saltLength, nullptr,
                          variant) != 0 ||
        sodium_base642bin(value->data(), value->size(), hashText.data(), hashText.size(), nullptr, &hashLength, nullptr,
                          variant) != 0)
        return false;
    // The decoder refuses text too long for the arrays; this catches text that is too short. After
    // false the outputs may be partly written and must not be used.
    return saltLength == salt->size() && hashLength == value->size();
}

AccessSecret AccessSecret::Now() {
    AccessSecret s;
    if (StationSettings::NeedPassword()) {
        s.offer.needs |= wire::kNeedsPassword;
        const std::string stored =
            StationSettings::ReadString(StationSettings::kPasswordSection, StationSettings::kPasswordValue);
        // An empty stored value leaves `usable` true and passwordValue empty, though the password
        // is still asked for.
        if (!stored.empty()) {
            std::array<uint8_t, wire::kPasswordValueBytes> value{};
            s.usable = ValueOfStoredHash(stored, &s.offer.salt, &value);
            if (s.usable)
                s.passwordValue.assign(value.begin(), value.end());
            sodium_memzero(value.data(), value.size());
        }
    }
    if (StationSettings::ScreenCode()) {
        s.offer.needs |= wire::kNeedsScreenCode;
        s.screenCode = ScreenCode::Current();
    }
    return s;
}
