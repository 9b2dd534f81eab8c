#include "common/client/EmbeddedFingerprint.h"

#include "common/client/WholeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Writing the key into a program file: the station's Make Client, on the station's own system.
namespace embeddedkey {

namespace {

constexpr size_t kMaxProgramBytes = size_t(64) << 20;

bool ReadWhole(int fd, std::vector<uint8_t>& bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxProgramBytes)
        return false;
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

} // namespace

bool WriteIntoFile(const std::string& path, const KeyHash& hash) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes;
    bool ok = ReadWhole(fd, bytes);
    const long at = ok ? FindRegion(bytes.data(), bytes.size()) : -1;
    ok = at >= 0;
    if (ok) {
        Region region{};
        std::memcpy(region.data(), bytes.data() + at, region.size());
        FillRegion(region.data(), hash);
        ok = ::lseek(fd, off_t(at), SEEK_SET) == off_t(at) && WriteWhole(fd, region.data(), region.size()) &&
             ::fsync(fd) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace embeddedkey
