#pragma once
// Messages as a browser's page sends them through its WebSocket: the station's framing ("SENT", type, length,
// uncompressed, the length again as the value), built and cut apart by the browser tests.

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> PageMessage(uint16_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m = {'S', 'E', 'N', 'T', uint8_t(type), uint8_t(type >> 8)};
    const uint32_t n = uint32_t(payload.size());
    for (int shift : {0, 8, 16, 24})
        m.push_back(uint8_t(n >> shift));
    m.push_back(0);
    for (int shift : {0, 8, 16, 24})
        m.push_back(uint8_t(n >> shift));
    m.push_back(0);
    m.push_back(0);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

inline QByteArray PageBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// The types of the whole messages in `bytes`, in order (and their payloads when asked for).
inline std::vector<uint16_t> PageMessageTypes(const QByteArray& bytes, std::vector<std::string>* payloads = nullptr) {
    std::vector<uint16_t> types;
    qsizetype at = 0;
    while (bytes.size() - at >= 17) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
        const uint32_t n = uint32_t(p[6] | p[7] << 8 | p[8] << 16 | uint32_t(p[9]) << 24);
        if (bytes.size() - at < qsizetype(17 + n))
            break;
        types.push_back(uint16_t(p[4] | p[5] << 8));
        if (payloads)
            payloads->push_back(bytes.mid(at + 17, n).toStdString());
        at += 17 + n;
    }
    return types;
}

} // namespace testsupport
