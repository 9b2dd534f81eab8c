#include "common/codec/photo/PhotoBlockCoder.h"
#include "common/codec/photo/PhotoBlockCoding.h"

#include <new>

namespace scv2 {

// The photo block coder with the vector versions of the active level.
std::unique_ptr<PhotoBlockCoding> CreatePhotoBlockCoder() {
    return std::unique_ptr<PhotoBlockCoding>(new (std::nothrow) PhotoBlockCoder());
}

} // namespace scv2
