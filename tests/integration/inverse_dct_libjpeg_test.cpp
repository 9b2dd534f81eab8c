// The decoder's integer inverse DCT against libjpeg-turbo's slow integer one, on the coefficients of
// grayscale JPEGs written by ImageMagick: every sample within +-1 once the level shift is added back.

#include "common/codec/photo/InverseDct.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace {

// Takes libjpeg as the reference for scv2::InverseDct8x8. ImageMagick writes each test picture as
// a grayscale JPEG, and ReadGrayJpeg goes through that file twice: once for its dequantised
// coefficients, once for the pixels libjpeg makes of them. The test passes the coefficients to
// InverseDct8x8 and compares the results with the pixels, so both transforms start from the same
// numbers and differ only in their arithmetic.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// mgr must stay the first member: libjpeg knows only a pointer to it, and OnJpegError casts that
// pointer back to the whole struct.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
void OnJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// One grayscale JPEG decoded twice by libjpeg: its dequantised coefficients per 8 x 8 block, and its pixels
// from the slow integer inverse DCT.
struct GrayJpeg {
    int width = 0, height = 0;
    int blocksAcross = 0, blocksDown = 0;
    std::vector<int32_t> coefficients; // 64 per block, natural order, dequantised
    std::vector<uint8_t> pixels;
};

bool ReadGrayJpeg(const std::string& path, GrayJpeg& out) {
    JpegError err;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);

    File coefFile(std::fopen(path.c_str(), "rb"));
    if (!coefFile)
        return false;
    jpeg_stdio_src(&info, coefFile.get());
    jpeg_read_header(&info, TRUE);
    if (info.num_components != 1) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    jpeg_component_info* comp = &info.comp_info[0];
    out.width = int(info.image_width);
    out.height = int(info.image_height);
    out.blocksAcross = int(comp->width_in_blocks);
    out.blocksDown = int(comp->height_in_blocks);
    const JQUANT_TBL* q = comp->quant_table;
    for (int by = 0; by < out.blocksDown; ++by) {
        JBLOCKARRAY row =
            info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[0], JDIMENSION(by), 1, FALSE);
        for (int bx = 0; bx < out.blocksAcross; ++bx)
            for (int i = 0; i < 64; ++i)
                out.coefficients.push_back(int32_t(row[0][bx][i]) * q->quantval[i]);
    }
    jpeg_finish_decompress(&info);

    File pixelFile(std::fopen(path.c_str(), "rb"));
    jpeg_stdio_src(&info, pixelFile.get());
    jpeg_read_header(&info, TRUE);
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    out.pixels.resize(size_t(out.width) * out.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = out.pixels.data() + size_t(info.output_scanline) * out.width;
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

TEST(InverseDctAgainstLibjpeg, SlowIntegerMethodWithinOne) {
    testsupport::TempDir dir;
    struct Picture {
        const char* what;
        std::string source; // ImageMagick input
        int quality;
    };
    const Picture pictures[] = {
        {"plasma at quality 90", "-seed 4 -size 96x64 plasma:fractal", 90},
        {"noise at quality 90", "-seed 9 -size 64x64 xc:gray50 +noise Random", 90},
        {"hard edges at quality 100", "-size 64x48 pattern:checkerboard", 100},
        {"gradient at quality 50", "-size 80x40 gradient:white-black", 50},
    };
    for (const Picture& p : pictures) {
        const std::string jpeg = dir.file("gray.jpg");
        const std::string cmd = "/usr/bin/convert " + p.source + " -colorspace Gray -type Grayscale -quality " +
                                std::to_string(p.quality) + " " + jpeg;
        ASSERT_EQ(0, testsupport::RunCommand(cmd)) << cmd;
        GrayJpeg g;
        ASSERT_TRUE(ReadGrayJpeg(jpeg, g)) << p.what;
        ASSERT_GT(g.blocksAcross * g.blocksDown, 0);

        int worst = 0;
        size_t exact = 0, total = 0;
        for (int by = 0; by < g.blocksDown; ++by) {
            for (int bx = 0; bx < g.blocksAcross; ++bx) {
                int32_t samples[64];
                scv2::InverseDct8x8(&g.coefficients[size_t(by * g.blocksAcross + bx) * 64], samples);
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        const int px = bx * 8 + x, py = by * 8 + y;
                        if (px >= g.width || py >= g.height)
                            continue;
                        int ours = samples[y * 8 + x] + 128;
                        ours = ours < 0 ? 0 : ours > 255 ? 255 : ours;
                        const int theirs = g.pixels[size_t(py) * g.width + px];
                        const int diff = std::abs(ours - theirs);
                        worst = std::max(worst, diff);
                        exact += diff == 0;
                        ++total;
                        ASSERT_LE(diff, 1) << p.what << " at " << px << "," << py;
                    }
                }
            }
        }
        RecordProperty(std::string(p.what) + " exact", std::to_string(exact) + "/" + std::to_string(total));
        std::printf("%s: %zu of %zu samples exact, worst difference %d\n", p.what, exact, total, worst);
    }
}
