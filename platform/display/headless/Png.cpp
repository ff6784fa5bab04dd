// PNG export of pixels, with libpng.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "display/headless/HeadlessPresenter.h"

namespace platform::headless {

// Expects width * height pixels, row after row without padding, and cannot check this itself.
Result<void> write_png(const char *path, const uint32 *pixels, int32 width, int32 height) {
    if (!path || !pixels) return Failure{"no file or no pixels to write"};
    if (width < 1 || height < 1)
        return Failure{"no picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels"};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGB;
    // Three bytes per pixel with the top byte dropped: 0xff123456 becomes 0x12, 0x34, 0x56.
    // Transparency is therefore lost.
    std::vector<png_byte> rgb((size_t)width * height * 3);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        rgb[3 * i] = (png_byte)(pixels[i] >> 16);
        rgb[3 * i + 1] = (png_byte)(pixels[i] >> 8);
        rgb[3 * i + 2] = (png_byte)pixels[i];
    }
    // The row stride is width * 3 because the rows are packed. The result decides success, not the
    // message, since libpng can leave a mere warning there.
    int ok = png_image_write_to_file(&image, path, 0, rgb.data(), width * 3, nullptr);
    // libpng says why in the image's message.
    std::string why = image.message;
    png_image_free(&image);
    if (!ok) return Failure{"cannot write " + std::string(path) + (why.empty() ? "" : ": " + why)};
    return {};
}

}  // namespace platform::headless
