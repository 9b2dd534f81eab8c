#include "common/image/CTPImage.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

CTPImage::~CTPImage() {
    Free();
}

CTPImage* CTPImage::CreateNewInstance() {
    return new (std::nothrow) CTPImage();
}

uint32_t CTPImage::Create(uint32_t w, uint32_t h) {
    if (m_pixels && w == m_width && h == m_height)
        return 0;
    Free();
    // The block is w * h * 4 + 16 bytes and that size must fit in 32 bits.
    const uint64_t bytes = uint64_t(w) * h * 4 + 16;
    if (bytes > 0xFFFFFFFFull)
        return kCreateFailed;
    m_block.reset(new (std::nothrow) uint8_t[bytes]);
    if (!m_block)
        return kCreateFailed;
    // First multiple of 16 strictly above the start of the block.
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_block.get());
    const uintptr_t aligned = (start + 16) & ~uintptr_t(15);
    m_pixels = reinterpret_cast<CPixel*>(m_block.get() + (aligned - start));
    m_width = w;
    m_height = h;
    m_areaByteSize = uint32_t(uint64_t(w) * h * 4);
    return 0;
}

void CTPImage::Free() {
    m_block.reset();
    m_pixels = nullptr;
}

CPixel CTPImage::GetSafePixel(int x, int y) const {
    uint32_t ux = uint32_t(x), uy = uint32_t(y);
    if (ux > m_width - 1)
        ux = m_width - 1;
    if (uy > m_height - 1)
        uy = m_height - 1;
    return m_pixels[size_t(ux) + size_t(uy) * m_width];
}

CPixel CTPImage::GetAveragePixel() const {
    CPixel avg{0, 0, 0, 0};
    if (!m_pixels)
        return avg;
    const uint64_t count = uint64_t(m_width) * m_height;
    uint64_t b = 0, g = 0, r = 0;
    for (uint64_t i = 0; i < count; ++i) {
        b += m_pixels[i].blue;
        g += m_pixels[i].green;
        r += m_pixels[i].red;
    }
    // Divided by count + 1, as the system always has.
    avg.blue = uint8_t(b / (count + 1));
    avg.green = uint8_t(g / (count + 1));
    avg.red = uint8_t(r / (count + 1));
    return avg;
}

uint32_t CTPImage::BuildGrayChannel() {
    if (!m_pixels)
        return 0;
    const size_t count = size_t(m_width) * m_height;
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += m_pixels[i].GetGray();
    return sum;
}

void CTPImage::ComputeLaplasToAlpha() {
    if (!m_pixels)
        return;
    const int64_t w = m_width, h = m_height;
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i)
        m_pixels[i].GetGray();

    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[count]);
    if (!scratch)
        return;
    for (size_t i = 0; i < count; ++i)
        scratch[i] = m_pixels[i].alpha;
    auto a = [&](int64_t x, int64_t y) { return int(scratch[size_t(x + y * w)]); };

    // Laplacian with neighbours three pixels away; weak responses are dropped.
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            CPixel& p = m_pixels[size_t(x + y * w)];
            if (y < 3 || x < 3 || y > h - 4 || x > w - 4) {
                p.alpha = 0;
                continue;
            }
            const int l = 4 * a(x, y) - a(x - 3, y) - a(x + 3, y) - a(x, y - 3) - a(x, y + 3);
            const uint8_t v = uint8_t(std::abs(l) & 0xFF);
            p.alpha = v < 32 ? 0 : v;
        }
    }
    for (size_t i = 0; i < count; ++i)
        scratch[i] = m_pixels[i].alpha;

    // Isolated edge pixels (fewer than 5 of 8 neighbours set) are removed.
    for (int64_t y = 1; y < h - 1; ++y) {
        for (int64_t x = 1; x < w - 1; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && a(x + dx, y + dy) != 0)
                        ++n;
            if (n < 5)
                m_pixels[size_t(x + y * w)].alpha = 0;
        }
    }
}

int CTPImage::DuplicateFrom(const CTPImage* src) {
    if (!src || !src->m_pixels)
        return 0;
    const uint64_t need = uint64_t(src->m_width) * src->m_height * 4;
    if (m_pixels && m_areaByteSize >= need) {
        // Keep the larger block; the area byte size then describes the smaller picture.
        m_width = src->m_width;
        m_height = src->m_height;
    } else if (Create(src->m_width, src->m_height) != 0) {
        return 0;
    }
    m_areaByteSize = uint32_t(need);
    std::memcpy(m_pixels, src->m_pixels, need);
    return 1;
}

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

// Bitmap file as read here (little-endian; only the fields marked * are used):
//
//   0  2  signature "B?"*          14  4  info header size      28  2  bit count*
//   2  4  file size                18  4  width* (unsigned)     30  4  compression (ignored)
//   6  4  reserved                 22  4  height* (unsigned)    34 20  image size, resolution, colours
//  10  4  data offset (ignored)    26  2  planes
//  54     palette: 2, 16 or 256 entries of B, G, R, reserved for 1, 4, 8 bits; none for 24 bits
//         then bottom-up rows, each padded to a multiple of 4 bytes.
uint32_t CTPImage::LoadFromFile(const char* path) {
    return LoadFromFile(path, UINT32_MAX, UINT64_MAX);
}

uint32_t CTPImage::LoadFromFile(const char* path, uint32_t maxSide, uint64_t maxPixelBytes) {
    const bool bounded = maxSide != UINT32_MAX || maxPixelBytes != UINT64_MAX;
    File f(std::fopen(path, "rb"));
    if (!f)
        return kFileCannotOpen;
    uint8_t header[54];
    if (std::fread(header, 1, 54, f.get()) != 54 || header[0] != 'B')
        return kFileBad;
    const uint32_t width = Le32(header + 18);
    const uint32_t height = Le32(header + 22);
    const uint16_t bits = Le16(header + 28);

    uint8_t palette[256][4] = {};
    const int entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return kFileBad; // other depths are not decoded
    if (entries && std::fread(palette, 4, size_t(entries), f.get()) != size_t(entries))
        return kFileBad;

    const uint64_t rowBits = uint64_t(width) * bits;
    const uint64_t rowLength = (rowBits + 31) / 32 * 4;
    if (rowLength > 0xFFFFFFFFull)
        return kCreateFailed;
    // A row longer than what is left of the file can never be read in full: the load fails on the first row,
    // so the row buffer is not allocated for it (a hostile header could ask for gigabytes).
    const long here = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_END);
    const long end = std::ftell(f.get());
    std::fseek(f.get(), here, SEEK_SET);
    const bool rowFits = height > 0 && here >= 0 && end >= here && rowLength <= uint64_t(end - here);
    if (bounded && (width > maxSide || height > maxSide || uint64_t(width) * height * 4 > maxPixelBytes || !rowFits ||
                    rowLength * height > uint64_t(end - here)))
        return kFileBad;
    std::vector<uint8_t> row;
    try {
        if (rowFits)
            row.resize(size_t(rowLength));
    } catch (const std::bad_alloc&) {
        return kFileNoMemory;
    }
    if (const uint32_t r = Create(width, height); r != 0)
        return r;
    if (height > 0 && rowLength > 0 && !rowFits)
        return kFileBad;

    // A picture without columns has empty rows: nothing to read, however many rows it claims.
    for (uint32_t r = 0; r < height && rowLength > 0; ++r) {
        if (std::fread(row.data(), 1, row.size(), f.get()) != row.size())
            return kFileBad;
        CPixel* out = m_pixels + size_t(height - 1 - r) * width;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* c;
            switch (bits) {
            case 1:
                c = palette[(row[x / 8] >> (7 - x % 8)) & 1];
                break;
            case 4:
                c = palette[x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4];
                break;
            case 8:
                c = palette[row[x]];
                break;
            default:
                c = &row[size_t(x) * 3];
                break;
            }
            out[x].blue = c[0];
            out[x].green = c[1];
            out[x].red = c[2];
        }
    }
    return kFileOk;
}

uint32_t CTPImage::SaveToFile(const char* path) const {
    File f(std::fopen(path, "wb"));
    if (!f)
        return kFileCannotOpen;
    const uint32_t rowLength = (3 * m_width + 3) / 4 * 4;
    uint8_t header[54] = {'B', 'M'};
    PutLe32(header + 2, 54 + rowLength * m_height);
    PutLe32(header + 10, 54);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, m_width);
    PutLe32(header + 22, m_height);
    header[26] = 1;
    header[28] = 24;
    PutLe32(header + 34, rowLength * m_height);
    PutLe32(header + 38, 4730);
    if (std::fwrite(header, 1, 54, f.get()) != 54)
        return kFileBad;
    std::vector<uint8_t> row;
    try {
        row.assign(rowLength, 0);
    } catch (const std::bad_alloc&) {
        return kFileNoMemory;
    }
    for (uint32_t r = 0; r < m_height && m_pixels; ++r) {
        const CPixel* in = m_pixels + size_t(m_height - 1 - r) * m_width;
        for (uint32_t x = 0; x < m_width; ++x) {
            row[3 * x] = in[x].blue;
            row[3 * x + 1] = in[x].green;
            row[3 * x + 2] = in[x].red;
        }
        if (std::fwrite(row.data(), 1, rowLength, f.get()) != rowLength)
            return kFileBad;
    }
    if (std::fflush(f.get()) != 0)
        return kFileBad;
    return kFileOk;
}
