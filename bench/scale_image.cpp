// scale_image IN.ppm WIDTHxHEIGHT OUT.ppm: the recorder's scaler on one
// picture (binary PPM, as ImageMagick writes it), for comparisons with other
// scalers (bench/scale_text.sh).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scale.h"

// Loads the input into a 32-bit bitmap, scales it in one call and writes the result through the
// same row buffer; a bad argument count or size exits with 2, an unusable input with 1.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: scale_image IN.ppm WIDTHxHEIGHT OUT.ppm\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Extraction stops before the single whitespace byte that ends the header; left unread, it
    // would shift every sample by one.
    in.get();
    // A file that failed to open leaves magic empty, so it ends here too.
    if (magic != "P6" || w < 1 || h < 1 || max != 255) {
        std::fprintf(stderr, "scale_image: %s is not an 8-bit binary PPM\n", argv[1]);
        return 1;
    }
    TBitmap src(w, h, TPixelFormat::pf32bit);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(row.size()));
        for (int x = 0; x < w; ++x)
            src.SetPixel(x, y, (std::uint32_t{row[x * 3]} << 16) | (std::uint32_t{row[x * 3 + 1]} << 8) | row[x * 3 + 2]);
    }
    // One test after the loop is enough, as a short read leaves the stream failed.
    if (!in) {
        std::fprintf(stderr, "scale_image: %s is cut short\n", argv[1]);
        return 1;
    }
    int dw = 0, dh = 0;
    // Neither side may grow: from 640x480, 640x240 passes and 641x240 does not.
    if (std::sscanf(argv[2], "%dx%d", &dw, &dh) != 2 || dw < 1 || dh < 1 || dw > w || dh > h) {
        std::fprintf(stderr, "scale_image: bad size %s\n", argv[2]);
        return 2;
    }
    TBitmap dst;
    ScaleBitmap(src, dst, MakeScalePlan(w, h, dw, dh));
    std::ofstream out(argv[3], std::ios::binary);
    out << "P6\n" << dw << " " << dh << "\n255\n";
    row.resize(static_cast<std::size_t>(dw) * 3);
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            const std::uint32_t c = dst.Pixel(x, y);
            // The casts keep the low 8 bits: 0x123456 gives 0x12, 0x34, 0x56.
            row[x * 3] = static_cast<unsigned char>(c >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(c >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(c);
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    return out ? 0 : 1;
}
