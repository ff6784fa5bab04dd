// PNG export of pixels, with libpng.
#include <png.h>

#include <cstdio>
#include <vector>

#include "display/headless/HeadlessPresenter.h"

namespace platform::headless {

bool write_png(const char *path, const uint32 *pixels, int32 width, int32 height) {
    if (!path || !pixels || width < 1 || height < 1) return false;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb((size_t)width * height * 3);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        rgb[3 * i] = (png_byte)(pixels[i] >> 16);
        rgb[3 * i + 1] = (png_byte)(pixels[i] >> 8);
        rgb[3 * i + 2] = (png_byte)pixels[i];
    }
    int ok = png_image_write_to_file(&image, path, 0, rgb.data(), width * 3, nullptr);
    png_image_free(&image);
    return ok != 0;
}

}  // namespace platform::headless
