#pragma once
// CPace, the balanced PAKE of the CFRG (draft-irtf-cfrg-cpace), in its suite CPACE-RISTR255-SHA512, with the
// initiator/responder transcript and the explicit key confirmation the draft recommends. Every primitive is
// libsodium's: the one-way map (crypto_core_ristretto255_from_hash), scalar multiplication with the identity check
// (crypto_scalarmult_ristretto255), SHA-512 and HMAC-SHA-512. Nothing here is cryptography of its own: only the
// byte strings the draft feeds into those primitives.
//
//   generator_string = lv(DSI) lv(PRS) lv(zero padding) lv(CI) lv(sid)   the padding fills SHA-512's first block
//   g   = one_way_map(SHA-512(generator_string))
//   Y   = y * g,  MSG = lv(Y) lv(AD)
//   K   = y * Y_peer (aborts on a point that does not decode or on the identity)
//   ISK = SHA-512(lv(DSI "_ISK") lv(sid) lv(K) MSGa MSGb)
//   mac_key = SHA-512("CPaceMac" ISK),  Ta = HMAC(mac_key, MSGa),  Tb = HMAC(mac_key, MSGb)
//
// lv(x) is x with its length in front (LEB128). Plain functions without state except the Party below; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace cpace {

constexpr size_t kPointBytes = 32;
constexpr size_t kScalarBytes = 32;
constexpr size_t kIskBytes = 64;
constexpr size_t kTagBytes = 64;
constexpr std::string_view kDsi = "CPaceRistretto255";

using Bytes = std::vector<uint8_t>;
using Point = std::array<uint8_t, kPointBytes>;
using Scalar = std::array<uint8_t, kScalarBytes>;
using Isk = std::array<uint8_t, kIskBytes>;
using Tag = std::array<uint8_t, kTagBytes>;

// The length as LEB128 followed by the bytes.
void AppendWithLength(Bytes& out, const uint8_t* data, size_t length);
inline void AppendWithLength(Bytes& out, const Bytes& data) {
    AppendWithLength(out, data.data(), data.size());
}
// The fields of a string made of length-prefixed fields, in order; false when the lengths do not add up to the
// whole string exactly (a length past the end, a length encoding of more than 4 bytes, bytes left over).
bool SplitFields(const uint8_t* data, size_t length, std::vector<Bytes>* fields);

Bytes GeneratorString(const Bytes& prs, const Bytes& ci, const Bytes& sid);
// The generator for these inputs (its encoding); false only when libsodium fails.
bool CalculateGenerator(const Bytes& prs, const Bytes& ci, const Bytes& sid, Point* generator);
// y * point for an encoded point; false when the point does not decode or the result is the identity.
bool ScalarMultVerify(const Scalar& y, const Point& point, Point* out);
// lv(Y) lv(AD).
Bytes Message(const Point& y, const Bytes& ad);
// The share and associated data of a message; false when it is not lv(Y) lv(AD) with a 32-byte Y.
bool ParseMessage(const uint8_t* data, size_t length, Point* y, Bytes* ad);
Isk IntermediateKey(const Bytes& sid, const Point& k, const Bytes& msgA, const Bytes& msgB);
// The confirmation tag of the message a party sent.
Tag ConfirmationTag(const Isk& isk, const Bytes& message);
// Constant-time comparison of two tags.
bool TagsEqual(const Tag& a, const Tag& b);

// One side of one exchange. Start with a fresh random scalar (or a given one, for the draft's vectors), then Finish
// with the peer's message; the tags are then known. A party is used for one exchange only.
class Party {
public:
    enum class Role { kInitiator, kResponder };
    // False when the generator cannot be made (libsodium failed).
    bool Start(Role role, const Bytes& prs, const Bytes& ci, const Bytes& sid, const Bytes& ad);
    bool StartWithScalar(Role role, const Bytes& prs, const Bytes& ci, const Bytes& sid, const Bytes& ad,
                         const Scalar& y);
    // This side's message, once started.
    const Bytes& OwnMessage() const { return m_own; }
    // Takes the peer's message; false when it does not parse, its point does not decode or K is the identity.
    // The peer's associated data is kept.
    bool Finish(const uint8_t* peerMessage, size_t length);
    const Bytes& PeerAd() const { return m_peerAd; }
    const Isk& Key() const { return m_isk; }
    // This side's tag to send, and whether a received tag is the peer's right one. Only after Finish.
    Tag OwnTag() const;
    bool PeerTagMatches(const uint8_t* tag, size_t length) const;
    // The tag the peer must send, for a comparison made elsewhere (TagsEqual).
    Tag ExpectedPeerTag() const { return ConfirmationTag(m_isk, m_peer); }
    ~Party();

private:
    Role m_role = Role::kInitiator;
    Bytes m_sid;
    Scalar m_y{};
    Bytes m_own;
    Bytes m_peer;
    Bytes m_peerAd;
    Isk m_isk{};
    bool m_finished = false;
};

} // namespace cpace
