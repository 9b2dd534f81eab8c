#include "common/codec/PhotoBlockCoding.h"

namespace scv2 {

// No photo block coder is built into the library yet: encoders treat the photo switch as off.
std::unique_ptr<PhotoBlockCoding> CreatePhotoBlockCoder() { return nullptr; }

} // namespace scv2
