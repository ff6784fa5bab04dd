// The window's icon on a real X server: _NET_WM_ICON holds the icon the
// project ships at 16, 32, 48 and 64 px, pixel for pixel; and the window's
// class is the one the desktop entry names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/HalcyraSession.h"

namespace {

using halcyra_test::HalcyraSession;

// The PNG's pixels as 0xAARRGGBB, decoded by ImageMagick (not by the
// build's own tool).
std::vector<uint32_t> png_pixels(const std::string &path, int size) {
    // The rgba: output is raw bytes with no header, and -depth 8 makes each channel one byte
    // whatever the PNG holds, so a pixel is exactly four bytes.
    std::string cmd = "convert '" + path + "' -depth 8 rgba:-";
    FILE *p = popen(cmd.c_str(), "r");
    std::vector<uint32_t> out;
    if (!p) return out;
    unsigned char px[4];
    // Bytes arrive as R, G, B, A and the alpha moves to the top: 11 22 33 FF becomes 0xFF112233.
    while (std::fread(px, 1, 4, p) == 4)
        out.push_back((uint32_t)px[3] << 24 | (uint32_t)px[0] << 16 | (uint32_t)px[1] << 8 | px[2]);
    pclose(p);
    // A failed convert or an image of another size ends up as an empty vector, which the caller's
    // size check reports.
    if (out.size() != (size_t)size * size) out.clear();
    return out;
}

// The items of a 32-bit CARDINAL property; empty when it is missing or has another type or format.
std::vector<unsigned long> cardinals(Display *dpy, Window w, const char *name) {
    Atom atom = XInternAtom(dpy, name, False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    std::vector<unsigned long> out;
    // The length counts 32-bit units, so 1 << 20 is far above the 7688 items the four icons take.
    if (XGetWindowProperty(dpy, w, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32) {
        // Xlib hands out format 32 data as an array of long, even where a long has 64 bits.
        const unsigned long *v = reinterpret_cast<const unsigned long *>(data);
        out.assign(v, v + n);
    }
    // Outside the if, because a property of the wrong type or without items can still come with a
    // buffer.
    if (data) XFree(data);
    return out;
}

TEST(Icon, WindowCarriesTheShippedIconInFourSizes) {
    if (!halcyra_test::program_exists("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    std::vector<unsigned long> icon = cardinals(s.dpy(), s.MainWindow(), "_NET_WM_ICON");
    ASSERT_FALSE(icon.empty()) << "no _NET_WM_ICON";
    // Start of the current image: width, height, then its pixels. The 16 px image fills items 0 to
    // 257, so the 32 px one starts at 258.
    size_t at = 0;
    for (int size : {16, 32, 48, 64}) {
        SCOPED_TRACE(size);
        ASSERT_LE(at + 2, icon.size());
        ASSERT_EQ(icon[at], (unsigned long)size);
        ASSERT_EQ(icon[at + 1], (unsigned long)size);
        at += 2;
        ASSERT_LE(at + (size_t)size * size, icon.size());
        std::vector<uint32_t> want =
            png_pixels(std::string(HALCYRA_SOURCE_DIR "/data/icons/halcyra-") + std::to_string(size) + ".png", size);
        ASSERT_EQ(want.size(), (size_t)size * size);
        int bad = 0, opaque = 0;
        for (size_t i = 0; i < want.size(); i++) {
            // The cast keeps the low 32 bits, so a sign-extended long still equals its pixel.
            bad += (uint32_t)icon[at + i] != want[i];
            opaque += (want[i] >> 24) == 0xFF;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(opaque, size * size / 4);  // a picture, not an empty square
        at += (size_t)size * size;
    }
    // No items may follow the fourth image.
    EXPECT_EQ(at, icon.size());
}

TEST(Icon, WindowClassIsTheDesktopEntrysStartupWMClass) {
    HalcyraSession s;
    if (!s.ok()) GTEST_SKIP() << s.error();
    ASSERT_TRUE(s.Launch()) << s.error();
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(s.dpy(), s.MainWindow(), &hint));
    // Copied before XFree releases the strings, which belong to the caller.
    std::string cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    std::ifstream entry(HALCYRA_SOURCE_DIR "/data/halcyra.desktop");
    std::string line, wmClass;
    while (std::getline(entry, line))
        if (line.rfind("StartupWMClass=", 0) == 0) wmClass = line.substr(15);
    // Without this, a missing entry and an empty class would compare equal.
    EXPECT_FALSE(wmClass.empty());
    EXPECT_EQ(cls, wmClass);
}

}  // namespace
