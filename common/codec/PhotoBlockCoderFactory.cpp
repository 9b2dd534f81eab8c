#include "common/codec/PhotoBlockCoder.h"
#include "common/codec/PhotoBlockCoding.h"

#include <new>

namespace scv2 {

// The photo block coder with the vector versions of the active level.
std::unique_ptr<PhotoBlockCoding> CreatePhotoBlockCoder() {
    return std::unique_ptr<PhotoBlockCoding>(new (std::nothrow) PhotoBlockCoder());
}

} // namespace scv2
