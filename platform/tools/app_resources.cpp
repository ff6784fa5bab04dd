// Build-time tool: makes the application's resources -- its launch flags and
// its icon -- into a C++ source linked into the executable, so that they are
// there uninstalled too (platform/storage/Resources.h reads them).
//
//   app_resources OUT.cpp single|exclusive|multiple ICON.png...
//
// The launch flags are the kit's B_SINGLE_LAUNCH (0), B_MULTIPLE_LAUNCH (1)
// or B_EXCLUSIVE_LAUNCH (2). The icon is one array of 32-bit values, for
// each image in the order given: width, height, then width * height pixels
// 0xAARRGGBB (alpha not premultiplied), row by row -- the layout
// _NET_WM_ICON takes.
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
        std::fprintf(stderr, "app_resources: %s: %s\n", path, image.message);
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
        std::fprintf(stderr, "app_resources: %s: %ux%u is no icon size\n", path, image.width, image.height);
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "app_resources: %s: %s\n", path, image.message);
        return false;
    }
    out->push_back(image.width);
    out->push_back(image.height);
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        out->push_back((uint32_t)rgba[i + 3] << 24 | (uint32_t)rgba[i] << 16 | (uint32_t)rgba[i + 1] << 8 |
                       rgba[i + 2]);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: app_resources OUT.cpp single|exclusive|multiple ICON.png...\n");
        return 2;
    }
    const std::string launch = argv[2];
    unsigned flags;
    if (launch == "single")
        flags = 0x0;
    else if (launch == "multiple")
        flags = 0x1;
    else if (launch == "exclusive")
        flags = 0x2;
    else {
        std::fprintf(stderr, "app_resources: unknown launch flag '%s'\n", argv[2]);
        return 2;
    }
    std::vector<uint32_t> data;
    for (int i = 3; i < argc; i++)
        if (!read_png(argv[i], &data)) return 1;

    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::perror(tmp.c_str());
        return 1;
    }
    std::fprintf(f, "// The application's resources, made by app_resources: %s launch, the icon from\n", argv[2]);
    for (int i = 3; i < argc; i++) std::fprintf(f, "//   %s\n", argv[i]);
    std::fprintf(f, "// Do not edit.\n#include <cstddef>\n#include <cstdint>\n\n");
    std::fprintf(f, "extern \"C\" {\nextern const uint32_t platform_app_flags_resource = 0x%x;\n", flags);
    std::fprintf(f, "extern const uint32_t platform_app_icon_resource[] = {");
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
