// Build-time tool: turns PNG icons into the application's icon resource, a
// C++ source linked into the executable (so the icon is there uninstalled).
//
//   icon_resource OUT.cpp ICON.png...
//
// The resource is one array of 32-bit values, for each image in the order
// given: width, height, then width * height pixels 0xAARRGGBB (alpha not
// premultiplied), row by row -- the layout _NET_WM_ICON takes.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool read_png(const char *path, std::vector<uint32_t> *out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        std::fprintf(stderr, "icon_resource: %s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
        std::fprintf(stderr, "icon_resource: %s: %ux%u is no icon size\n", path, image.width, image.height);
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "icon_resource: %s: %s\n", path, image.message);
        return false;
    }
    out->push_back(image.width);
    out->push_back(image.height);
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        out->push_back((uint32_t)rgba[i + 3] << 24 | (uint32_t)rgba[i] << 16 | (uint32_t)rgba[i + 1] << 8 | rgba[i + 2]);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: icon_resource OUT.cpp ICON.png...\n");
        return 2;
    }
    std::vector<uint32_t> data;
    for (int i = 2; i < argc; i++)
        if (!read_png(argv[i], &data)) return 1;

    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    std::fprintf(f, "// The application's icon resource, made by icon_resource from\n");
    for (int i = 2; i < argc; i++) std::fprintf(f, "//   %s\n", argv[i]);
    std::fprintf(f, "// Do not edit.\n#include <cstddef>\n#include <cstdint>\n\n");
    std::fprintf(f, "extern \"C\" {\nextern const uint32_t platform_app_icon_resource[] = {");
    for (size_t i = 0; i < data.size(); i++)
        std::fprintf(f, "%s0x%08x,", i % 8 == 0 ? "\n    " : " ", (unsigned)data[i]);
    std::fprintf(f, "\n};\nextern const size_t platform_app_icon_resource_length = %zu;\n}\n", data.size());
    bool ok = std::ferror(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
