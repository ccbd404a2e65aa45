// The desktop icons drawskin writes for the Linux package: PNG files that a
// standard decoder reads, of the size in their name, with transparent rounded
// corners, and the same drawing as the Windows icon at the size both have.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rgba {
    int w = 0, h = 0;
    std::vector<std::uint8_t> px;  // r, g, b, a
    const std::uint8_t* At(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

// Through libpng, which checks every chunk's CRC and the zlib stream.
Rgba ReadRgba(const std::string& path, std::string& error) {
    Rgba out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = image.message;
        return out;
    }
    image.format = PNG_FORMAT_RGBA;
    out.w = static_cast<int>(image.width);
    out.h = static_cast<int>(image.height);
    out.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
        error = image.message;
        return Rgba{};
    }
    return out;
}

std::string IconPath(int size) { return std::string(MSV_ICON_DIR) + "/icon-" + std::to_string(size) + ".png"; }

TEST(DesktopIcons, EverySizeDecodesWithTransparentCornersAndTheRedLight) {
    for (int s : {48, 64, 128, 256}) {
        SCOPED_TRACE(s);
        std::string error;
        const Rgba icon = ReadRgba(IconPath(s), error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(icon.w, s);
        ASSERT_EQ(icon.h, s);
        for (auto [x, y] : {std::pair{0, 0}, std::pair{s - 1, 0}, std::pair{0, s - 1}, std::pair{s - 1, s - 1}})
            EXPECT_EQ(icon.At(x, y)[3], 0) << "corner " << x << "," << y;
        // The tile is opaque inside its rounded corners.
        EXPECT_EQ(icon.At(s / 2, s / 10)[3], 255);
        EXPECT_EQ(icon.At(s / 2, s - 1 - s / 10)[3], 255);
        // The camera's red light: 8 and 11 units of the 22-unit tile.
        const std::uint8_t* light = icon.At(s * 8 / 22, s * 11 / 22);
        EXPECT_GT(light[0], 180);
        EXPECT_LT(light[1], 110);
        EXPECT_LT(light[2], 110);
        // The camera's body is light.
        const std::uint8_t* body = icon.At(s * 4 / 22, s * 7 / 22);
        EXPECT_GT(body[0] + body[1] + body[2], 3 * 200);
    }
}

std::uint32_t Le(const std::vector<unsigned char>& d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | d.at(at + i);
    return v;
}

TEST(DesktopIcons, The48PixelIconIsTheWindowsIconsPicture) {
    std::string error;
    const Rgba png = ReadRgba(IconPath(48), error);
    ASSERT_EQ(error, "");
    std::ifstream in(MSV_APP_ICON_PATH, std::ios::binary);
    ASSERT_TRUE(in) << MSV_APP_ICON_PATH;
    std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(d.size(), 6u);
    int entry = -1;
    for (std::uint32_t i = 0; i < Le(d, 4, 2); ++i)
        if (d.at(6 + 16 * i) == 48) entry = static_cast<int>(i);
    ASSERT_GE(entry, 0) << "no 48-pixel image in the .ico";
    const std::uint32_t offset = Le(d, 6 + 16 * entry + 12, 4);
    int differ = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Bottom-up blue, green, red, alpha.
            const std::size_t at = offset + 40 + 4 * (static_cast<std::size_t>(47 - y) * 48 + x);
            const std::uint8_t* p = png.At(x, y);
            differ += d.at(at + 3) != p[3] || (p[3] && (d.at(at + 2) != p[0] || d.at(at + 1) != p[1] || d.at(at) != p[2]));
        }
    EXPECT_EQ(differ, 0);
}

}  // namespace
