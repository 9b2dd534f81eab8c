// Region messages as a presenter may send them: the parser on arbitrary bytes. An accepted region picture has a
// rectangle within the limits and an access unit inside the payload, and builds back into the same bytes (the
// reserved bytes aside); the end message is accepted exactly for 4 to 64 bytes.
#include "common/codec/VideoRegionMessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (video_region::ParseRegionEnded(data, size) != (size >= 4 && size <= 64))
        std::abort();
    video_region::RegionPicture picture;
    if (!video_region::ParseRegionPicture(data, size, &picture))
        return 0;
    if (!video_region::IsValidRect(picture.rect) || picture.accessUnitBytes == 0 ||
        picture.accessUnit != data + video_region::kHeaderSize ||
        picture.accessUnitBytes != size - video_region::kHeaderSize)
        std::abort();
    const std::vector<uint8_t> rebuilt = video_region::BuildRegionPicture(picture.rect, picture.streamStart,
                                                                          picture.accessUnit, picture.accessUnitBytes);
    if (rebuilt.size() != size || std::memcmp(rebuilt.data(), data, 8) != 0 || (rebuilt[8] & 1) != (data[8] & 1) ||
        std::memcmp(rebuilt.data() + 12, data + 12, size - 12) != 0)
        std::abort();
    return 0;
}
