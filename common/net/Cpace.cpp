/*
 * Builds the byte strings of the CPace exchange, feeds them to libsodium and keeps one side's
 * progress in Party. Start makes the generator from the password string, the channel and session
 * inputs, multiplies it by a secret scalar and stores the resulting message. Finish multiplies the
 * peer's share by the same scalar and hashes the result with both messages into the key, from
 * which the confirmation tags are computed. Both sides must pass identical prs, ci and sid, or
 * their keys differ and the tags do not match.
 */
#include "common/net/Cpace.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace cpace {

namespace {

// SHA-512's input block: the padding makes lv(DSI) lv(PRS) lv(padding) fill it.
constexpr size_t kHashBlockBytes = 128;

bool SodiumReady() {
    // The static runs sodium_init once, even when several threads arrive together. It returns 1
    // when the library was already initialised, so only a negative value counts as failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

size_t LengthPrefixBytes(size_t length) {
    // Counts the bytes AppendWithLength will spend on a length: 127 takes one, 128 takes two.
    size_t n = 1;
    while (length >= 128) {
        length >>= 7;
        ++n;
    }
    return n;
}

Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

} // namespace

void AppendWithLength(Bytes& out, const uint8_t* data, size_t length) {
    size_t rest = length;
    // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300
    // becomes AC 02. The test comes at the end so that length 0 still writes one zero byte.
    do {
        uint8_t low = uint8_t(rest & 0x7f);
        rest >>= 7;
        out.push_back(rest != 0 ? uint8_t(low | 0x80) : low);
    } while (rest != 0);
    if (length > 0)
        out.insert(out.end(), data, data + length);
}

bool SplitFields(const uint8_t* data, size_t length, std::vector<Bytes>* fields) {
    fields->clear();
    size_t at = 0;
    while (at < length) {
        uint64_t fieldLength = 0;
        int shift = 0;
        for (;;) {
            // Fields here are short; a length that needs more than 4 bytes of LEB128 is refused before it can wrap.
            if (at >= length || shift > 21)
                return false;
            const uint8_t byte = data[at++];
            fieldLength |= uint64_t(byte & 0x7f) << shift;
            shift += 7;
            if ((byte & 0x80) == 0)
                break;
        }
        // Compared with what is left rather than by adding to `at`, so a large length cannot wrap.
        // `at` never passes `length` here, because the loop above checks before each read.
        if (fieldLength > length - at)
            return false;
        fields->emplace_back(data + at, data + at + fieldLength);
        at += size_t(fieldLength);
    }
    return true;
}

Bytes GeneratorString(const Bytes& prs, const Bytes& ci, const Bytes& sid) {
    const Bytes dsi = FromText(kDsi);
    // The final 1 is the padding's own length byte, which is enough because the padding stays
    // below 128. A 6-byte prs gives 7 + 18 + 1 = 26 used and 102 of padding, so the three fields
    // take 18 + 7 + 103 = 128 bytes. A prs too long for the block gets an empty padding field.
    const size_t used = LengthPrefixBytes(prs.size()) + prs.size() + LengthPrefixBytes(dsi.size()) + dsi.size() + 1;
    const size_t padding = used < kHashBlockBytes ? kHashBlockBytes - used : 0;
    Bytes out;
    AppendWithLength(out, dsi);
    AppendWithLength(out, prs);
    AppendWithLength(out, Bytes(padding, 0));
    AppendWithLength(out, ci);
    AppendWithLength(out, sid);
    return out;
}

bool CalculateGenerator(const Bytes& prs, const Bytes& ci, const Bytes& sid, Point* generator) {
    if (!SodiumReady())
        return false;
    const Bytes text = GeneratorString(prs, ci, sid);
    uint8_t hash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(hash, text.data(), text.size());
    const int made = crypto_core_ristretto255_from_hash(generator->data(), hash);
    // The hash is derived from the password, so it is wiped; sodium_memzero is used because a
    // plain memset on a dying buffer may be optimised away.
    sodium_memzero(hash, sizeof hash);
    return made == 0;
}

bool ScalarMultVerify(const Scalar& y, const Point& point, Point* out) {
    if (!SodiumReady())
        return false;
    // libsodium refuses a point that does not decode and an identity result; both are the draft's abort.
    return crypto_scalarmult_ristretto255(out->data(), y.data(), point.data()) == 0;
}

Bytes Message(const Point& y, const Bytes& ad) {
    Bytes out;
    AppendWithLength(out, y.data(), y.size());
    AppendWithLength(out, ad);
    return out;
}

bool ParseMessage(const uint8_t* data, size_t length, Point* y, Bytes* ad) {
    std::vector<Bytes> fields;
    if (!SplitFields(data, length, &fields) || fields.size() != 2 || fields[0].size() != kPointBytes)
        return false;
    std::copy(fields[0].begin(), fields[0].end(), y->begin());
    *ad = std::move(fields[1]);
    return true;
}

Isk IntermediateKey(const Bytes& sid, const Point& k, const Bytes& msgA, const Bytes& msgB) {
    Bytes text;
    AppendWithLength(text, FromText(std::string(kDsi) + "_ISK"));
    AppendWithLength(text, sid);
    AppendWithLength(text, k.data(), k.size());
    // The messages go in without a further length in front, as each already consists of
    // length-prefixed fields.
    text.insert(text.end(), msgA.begin(), msgA.end());
    text.insert(text.end(), msgB.begin(), msgB.end());
    Isk isk{};
    crypto_hash_sha512(isk.data(), text.data(), text.size());
    sodium_memzero(text.data(), text.size());
    return isk;
}

Tag ConfirmationTag(const Isk& isk, const Bytes& message) {
    static constexpr std::string_view kMacLabel = "CPaceMac";
    Bytes keyText(kMacLabel.begin(), kMacLabel.end());
    keyText.insert(keyText.end(), isk.begin(), isk.end());
    uint8_t macKey[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(macKey, keyText.data(), keyText.size());
    sodium_memzero(keyText.data(), keyText.size());
    Tag tag{};
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, macKey, sizeof macKey);
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    crypto_auth_hmacsha512_final(&state, tag.data());
    sodium_memzero(macKey, sizeof macKey);
    sodium_memzero(&state, sizeof state);
    return tag;
}

bool TagsEqual(const Tag& a, const Tag& b) {
    return crypto_verify_64(a.data(), b.data()) == 0;
}

bool Party::Start(Role role, const Bytes& prs, const Bytes& ci, const Bytes& sid, const Bytes& ad) {
    if (!SodiumReady())
        return false;
    Scalar y{};
    crypto_core_ristretto255_scalar_random(y.data());
    const bool started = StartWithScalar(role, prs, ci, sid, ad, y);
    // Only this local copy goes; m_y keeps the scalar until Finish has used it.
    sodium_memzero(y.data(), y.size());
    return started;
}

bool Party::StartWithScalar(Role role, const Bytes& prs, const Bytes& ci, const Bytes& sid, const Bytes& ad,
                            const Scalar& y) {
    m_role = role;
    m_sid = sid;
    m_y = y;
    m_finished = false;
    Point g{}, share{};
    if (!CalculateGenerator(prs, ci, sid, &g) || !ScalarMultVerify(m_y, g, &share))
        return false;
    sodium_memzero(g.data(), g.size());
    m_own = Message(share, ad);
    return true;
}

bool Party::Finish(const uint8_t* peerMessage, size_t length) {
    // An empty m_own means no start has succeeded. After a successful Finish the scalar has been
    // wiped, so a second message cannot be processed.
    if (m_own.empty() || m_finished)
        return false;
    Point peerShare{}, k{};
    Bytes ad;
    if (!ParseMessage(peerMessage, length, &peerShare, &ad) || !ScalarMultVerify(m_y, peerShare, &k))
        return false;
    // The peer's message is kept byte for byte, since both the key and the peer's tag are computed
    // over exactly what was sent.
    m_peer.assign(peerMessage, peerMessage + length);
    m_peerAd = std::move(ad);
    // The initiator's message comes first on both sides. If each side put its own first, the two
    // would hash different strings and never agree on a key.
    m_isk = m_role == Role::kInitiator ? IntermediateKey(m_sid, k, m_own, m_peer)
                                       : IntermediateKey(m_sid, k, m_peer, m_own);
    sodium_memzero(k.data(), k.size());
    sodium_memzero(m_y.data(), m_y.size());
    m_finished = true;
    return true;
}

Tag Party::OwnTag() const {
    return ConfirmationTag(m_isk, m_own);
}

bool Party::PeerTagMatches(const uint8_t* tag, size_t length) const {
    // Without a finished exchange there is no key to check against, and the length test guards the
    // fixed-size copy below.
    if (!m_finished || length != kTagBytes)
        return false;
    Tag received{};
    std::memcpy(received.data(), tag, kTagBytes);
    return TagsEqual(ConfirmationTag(m_isk, m_peer), received);
}

Party::~Party() {
    // Covers a party dropped before Finish, whose scalar is still held, as well as the key of a
    // finished one.
    sodium_memzero(m_y.data(), m_y.size());
    sodium_memzero(m_isk.data(), m_isk.size());
}

} // namespace cpace
