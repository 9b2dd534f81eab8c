/*
 * Builds and checks the associated data of the access shares and derives the secret inputs of the
 * exchange. The parsers let cpace::ParseMessage split a payload into point and associated data,
 * then accept the layout the builders here produce. Both ends must assemble AccessPrs and
 * AccessChannelId byte for byte alike, or their tags will not match.
 */
#include "common/net/PakeMessages.h"

#include <sodium.h>

#include <algorithm>

namespace wire {

namespace {

constexpr size_t kOfferAdBytes = 2 + kAccessSaltBytes;

cpace::Bytes FromText(std::string_view text) {
    return cpace::Bytes(text.begin(), text.end());
}

} // namespace

cpace::Bytes BuildOfferAd(const AccessOffer& offer) {
    cpace::Bytes ad(kOfferAdBytes, 0);
    ad[0] = kAccessVersion;
    ad[1] = offer.needs;
    std::copy(offer.salt.begin(), offer.salt.end(), ad.begin() + 2);
    return ad;
}

bool ParseOfferAd(const cpace::Bytes& ad, AccessOffer* offer) {
    // The size is tested first, so the indexed reads stay inside the buffer. Needs of 3 pass (3 &
    // ~3 is 0); 4 leaves a bit and is refused.
    if (ad.size() != kOfferAdBytes || ad[0] != kAccessVersion || (ad[1] & ~(kNeedsPassword | kNeedsScreenCode)) != 0)
        return false;
    offer->needs = ad[1];
    std::copy(ad.begin() + 2, ad.end(), offer->salt.begin());
    return true;
}

cpace::Bytes ReplyAd() {
    return cpace::Bytes{kAccessVersion};
}

// Use the outputs only on true: the point is parsed before the offer is checked.
bool ParseAccessShare(const uint8_t* payload, size_t length, cpace::Point* y, AccessOffer* offer) {
    cpace::Bytes ad;
    if (length > kAccessShareMaxSize || !cpace::ParseMessage(payload, length, y, &ad))
        return false;
    return ParseOfferAd(ad, offer);
}

bool ParseReplyShare(const uint8_t* payload, size_t length, cpace::Point* y) {
    cpace::Bytes ad;
    if (length > kAccessShareMaxSize || !cpace::ParseMessage(payload, length, y, &ad))
        return false;
    return ad == ReplyAd();
}

cpace::Bytes AccessPrs(const cpace::Bytes& passwordValue, std::string_view screenCode) {
    cpace::Bytes prs;
    cpace::AppendWithLength(prs, FromText("Orvane access"));
    // Length prefixes keep the field borders fixed, so an empty password value still takes its
    // place before the screen code.
    cpace::AppendWithLength(prs, passwordValue);
    cpace::AppendWithLength(prs, FromText(screenCode));
    return prs;
}

cpace::Bytes AccessChannelId() {
    cpace::Bytes ci;
    cpace::AppendWithLength(ci, FromText("Orvane station"));
    cpace::AppendWithLength(ci, FromText("Orvane presenter"));
    return ci;
}

bool PasswordValue(std::string_view password, const std::array<uint8_t, kAccessSaltBytes>& salt,
                   std::array<uint8_t, kPasswordValueBytes>* value) {
    // crypto_pwhash takes no salt length and reads crypto_pwhash_SALTBYTES bytes.
    static_assert(kAccessSaltBytes == crypto_pwhash_SALTBYTES);
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0)
        return false;
    return crypto_pwhash(value->data(), value->size(), password.data(), password.size(), salt.data(),
                         kPasswordValuePasses, kPasswordValueMemory, crypto_pwhash_ALG_ARGON2ID13) == 0;
}

} // namespace wire
