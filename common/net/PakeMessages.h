#pragma once
// The access exchange over an encrypted connection: both ends prove they know the station's password value and
// screen code (CPace, Cpace.h) without either crossing the wire, bound to the TLS session under them.
//
//   type  message               direction            payload
//    23   access share          station → presenter  MSGa = lv(Ya) lv(ADa), ADa below; at most 64 bytes
//    24   access share          presenter → station  MSGb = lv(Yb) lv(ADb), ADb = the version byte 1
//    25   access confirmation   both                 a 64-byte tag: the presenter's Tb first, the station's Ta after
//    26   access result         station → presenter  a code message (Capabilities.h): 11 wrong password or code
//
// Only between two peers whose hellos both carry kFeatureAccessProof, and only over TLS; the presenter then sends
// no password message. Order: the station sends its share right after its hello; the presenter answers with its
// share and its tag; the station checks the tag (in turn with other tries, GuessBudget) and answers with its own
// tag, or with result 11 and closes. The presenter sends the probe, and so frames and sound, only once the
// station's tag matched: a station that does not know the password and code gets nothing of the screen.
//
// ADa, 18 bytes: version 1, what the station asks for (bit 0 the password, bit 1 the screen code), and the 16-byte
// salt of its stored argon2id password value (zero when it keeps none).
//
// The inputs of the exchange:
//   PRS = lv("Orvane access") lv(password value) lv(screen code)
//         password value: argon2id (2 passes, 8 MiB, 1 lane, 32 bytes) of the password with the station's salt, or
//         empty when the station asks for none or keeps the empty password; screen code: the 4 digits, or empty.
//   CI  = lv("Orvane station") lv("Orvane presenter")
//   sid = 32 bytes from the TLS session's exporter with label kAccessExporterLabel, no context
// So a share or tag recorded on one session is worth nothing on another.

#include "common/net/Cpace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wire {

enum AccessMessageType : uint16_t {
    kAccessShare = 23,
    kAccessReplyShare = 24,
    kAccessConfirmation = 25,
    kAccessResult = 26,
};

// The hello's feature bit: speaks the access exchange above.
constexpr uint32_t kFeatureAccessProof = 1u << 4;

constexpr uint8_t kAccessVersion = 1;
constexpr size_t kAccessSaltBytes = 16;
constexpr size_t kPasswordValueBytes = 32;
constexpr size_t kAccessShareMaxSize = 64;
constexpr size_t kAccessConfirmationSize = cpace::kTagBytes;
constexpr std::string_view kAccessExporterLabel = "EXPORTER-Orvane-access";
constexpr size_t kAccessSessionIdBytes = 32;
// argon2id cost of the password value; the station's stored hash is made with the same.
constexpr unsigned long long kPasswordValuePasses = 2;
constexpr size_t kPasswordValueMemory = size_t(8) << 20;

enum AccessNeeds : uint8_t { kNeedsPassword = 1u << 0, kNeedsScreenCode = 1u << 1 };

// Codes of the access result (26), from the station's notice range.
enum class AccessResult : uint16_t { kWrongSecret = 11 };
// Never on the wire: the presenter's own reason when the station asks for the screen code and none was typed (it
// then does not try at all, so no wrong try is counted against it).
constexpr uint16_t kAccessCodeMissing = 14;

struct AccessOffer {
    uint8_t needs = 0;
    std::array<uint8_t, kAccessSaltBytes> salt{};
};

cpace::Bytes BuildOfferAd(const AccessOffer& offer);
// True for an 18-byte ADa of version 1 whose needs hold no unknown bit.
bool ParseOfferAd(const cpace::Bytes& ad, AccessOffer* offer);
// The presenter's ADb.
cpace::Bytes ReplyAd();
// A station's share (type 23): its point and offer; false for anything else, without reading past `length`.
bool ParseAccessShare(const uint8_t* payload, size_t length, cpace::Point* y, AccessOffer* offer);
// A presenter's share (type 24).
bool ParseReplyShare(const uint8_t* payload, size_t length, cpace::Point* y);

cpace::Bytes AccessPrs(const cpace::Bytes& passwordValue, std::string_view screenCode);
cpace::Bytes AccessChannelId();
// The argon2id value of a password with the station's salt; false when libsodium fails (out of memory).
bool PasswordValue(std::string_view password, const std::array<uint8_t, kAccessSaltBytes>& salt,
                   std::array<uint8_t, kPasswordValueBytes>* value);

} // namespace wire
