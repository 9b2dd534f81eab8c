#pragma once
// CTPImage: a top-down picture of CPixel with unpadded rows (stride = width * 4) and a 16-byte aligned pixel
// pointer, so block codecs can address pixel (x, y) by arithmetic and run vector code on whole rows.
// Not copyable; DuplicateFrom makes a deep copy. No internal locking: one thread at a time.

#include "common/image/CPixel.h"

#include <cstdint>
#include <memory>

class CTPChannel; // only named by ChannelFrom, never defined

class CTPImage {
public:
    static constexpr uint32_t kCreateFailed = 0x80004005u;
    // Result codes of LoadFromFile / SaveToFile.
    static constexpr uint32_t kFileOk = 0;
    static constexpr uint32_t kFileCannotOpen = 2;
    static constexpr uint32_t kFileNoMemory = 8;
    static constexpr uint32_t kFileBad = 9;

    CTPImage() = default;
    virtual ~CTPImage();
    CTPImage(const CTPImage&) = delete;
    CTPImage& operator=(const CTPImage&) = delete;

    // 0 on success (an unchanged size keeps the pixels), kCreateFailed when the block cannot be had.
    uint32_t Create(uint32_t w, uint32_t h);
    void Free();

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t GetAreaByteSize() const { return m_areaByteSize; }
    bool HasPixels() const { return m_pixels != nullptr; }
    CPixel* Pixels() const { return m_pixels; }

    // No range checks: callers address inside the picture.
    CPixel* GetBuffer(int x, int y) const { return m_pixels + Offset(x, y); }
    void PutPixel(int x, int y, CPixel p) { m_pixels[Offset(x, y)] = p; }
    int DuplicateFrom(const CTPImage* src);

    uint32_t LoadFromFile(const char* path);
    // The same, for a file that must stay within a size: a picture wider or higher than maxSide, one whose pixels
    // would take more than maxPixelBytes, or one whose rows the file cannot hold in full gives kFileBad before
    // any pixel memory is taken.
    uint32_t LoadFromFile(const char* path, uint32_t maxSide, uint64_t maxPixelBytes);
    uint32_t SaveToFile(const char* path) const;

    // The rest of the picture's operations. Neither program calls them; they are kept as the picture's full set,
    // and tests/unit/image_test.cpp holds the ones that compute something to their definitions. The tests and the
    // fuzz targets read pixels through GetPixel (a word) and GetPixel2 (the struct), unchecked like GetBuffer.
    uint32_t GetPixel(int x, int y) const { return m_pixels[Offset(x, y)].Word(); }
    CPixel GetPixel2(int x, int y) const { return m_pixels[Offset(x, y)]; }
    // A new heap image, or null when memory is short.
    static CTPImage* CreateNewInstance();
    void GetSize(uint32_t& w, uint32_t& h) const {
        w = m_width;
        h = m_height;
    }
    // Coordinates are clamped as unsigned numbers, so a negative one reads the last column or row.
    CPixel GetSafePixel(int x, int y) const;
    CPixel GetAveragePixel() const;
    uint32_t BuildGrayChannel();
    void ComputeLaplasToAlpha();
    int ChannelFrom(CTPChannel*, int) { return 1; }

private:
    size_t Offset(int x, int y) const { return size_t(x) + size_t(y) * m_width; }

    std::unique_ptr<uint8_t[]> m_block; // what was allocated; m_pixels points 1..16 bytes into it
    CPixel* m_pixels = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_areaByteSize = 0;
};
