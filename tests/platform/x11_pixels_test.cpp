// The presenter's pixel conversion without a server, for every layout it
// handles: the enlarged picture is the plain one with each pixel as a
// scale x scale square, and a partial update touches only its own squares.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/x11/PixelConverter.h"

namespace {

using platform::PixelConverter;

// Converts one small random picture with the plain and the scaling conversion and compares the
// results pixel by pixel. A Layout describes a visual and its image format; the test makes from it
// a Visual for the converter's Setup, called once per layout before any conversion, and the Images
// that receive the pixels. Results are read back through XGetPixel, so the comparison need not
// know how a layout stores its pixels.
struct Layout {
    const char *name;
    int visualClass;
    int depth, bitsPerPixel;
    unsigned long red, green, blue;
    int byteOrder;  // of the image
};

// An image in client memory, as a server with this layout would take it.
struct Image {
    std::vector<char> bytes;
    // Its data points into bytes, so do not copy an Image: the copy would still draw into the
    // first one's memory.
    XImage image{};
    Image(const Layout &l, int w, int h) {
        image.width = w;
        image.height = h;
        image.format = ZPixmap;
        image.byte_order = l.byteOrder;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = l.byteOrder;
        image.bitmap_pad = 32;
        image.depth = l.depth;
        image.bits_per_pixel = l.bitsPerPixel;
        // Rows are padded to whole 32-bit units: 13 pixels of 24 bits are 312 bits, which take 10
        // units or 40 bytes.
        image.bytes_per_line = ((w * l.bitsPerPixel + 31) / 32) * 4;
        image.red_mask = l.red;
        image.green_mask = l.green;
        image.blue_mask = l.blue;
        // The same filling in each new Image lets an unconverted one stand for the pixels an
        // update must not touch.
        bytes.assign((size_t)image.bytes_per_line * h, (char)0x5a);
        image.data = bytes.data();
        // Comes last because it picks the routines behind XGetPixel from the fields set above.
        XInitImage(&image);
    }
    unsigned long at(int x, int y) { return XGetPixel(&image, x, y); }
};

const Layout kLayouts[] = {
    {"32-bit RGB", TrueColor, 24, 32, 0xff0000, 0xff00, 0xff, LSBFirst},
    {"32-bit BGR", TrueColor, 24, 32, 0xff, 0xff00, 0xff0000, LSBFirst},
    {"16-bit 565", TrueColor, 16, 16, 0xf800, 0x7e0, 0x1f, LSBFirst},
    {"15-bit 555", TrueColor, 15, 16, 0x7c00, 0x3e0, 0x1f, LSBFirst},
    {"24-bit packed", TrueColor, 24, 24, 0xff0000, 0xff00, 0xff, LSBFirst},
    {"8-bit PseudoColor", PseudoColor, 8, 8, 0, 0, 0, LSBFirst},
    {"32-bit other byte order", TrueColor, 24, 32, 0xff0000, 0xff00, 0xff, MSBFirst},
};

TEST(PixelConverter, EnlargedIsEachPixelAsASquare) {
    constexpr int w = 13, h = 7;
    std::vector<uint32> src(w * h);
    // A fixed seed, so that each run converts the same picture.
    srand(7);
    for (uint32 &p : src) p = 0xFF000000u | ((uint32)rand() & 0xFFFFFF);
    for (const Layout &l : kLayouts) {
        Visual visual{};
        visual.c_class = l.visualClass;
        visual.red_mask = l.red;
        visual.green_mask = l.green;
        visual.blue_mask = l.blue;
        visual.map_entries = 256;
        PixelConverter converter;
        converter.Setup(&visual, l.depth, l.bitsPerPixel, l.byteOrder == LSBFirst);
        Image plain(l, w, h);
        converter.Convert(src.data(), w, &plain.image, 0, 0, w, h);
        for (int scale : {1, 2, 3}) {
            SCOPED_TRACE(std::string(l.name) + " at " + std::to_string(scale));
            Image big(l, w * scale, h * scale);
            converter.ConvertScaled(src.data(), w, &big.image, 0, 0, w, h, scale);
            // Counted rather than checked one by one, so a broken layout gives one failure and not
            // hundreds.
            int bad = 0;
            for (int y = 0; y < h * scale; y++)
                for (int x = 0; x < w * scale; x++) bad += big.at(x, y) != plain.at(x / scale, y / scale);
            EXPECT_EQ(bad, 0);

            // A rectangle inside: its squares change, nothing else.
            Image part(l, w * scale, h * scale);
            Image untouched(l, w * scale, h * scale);
            // In source pixels, not enlarged ones: at scale 2 this covers columns 6 to 15 and rows
            // 4 to 11.
            const int rx = 3, ry = 2, rw = 5, rh = 4;
            converter.ConvertScaled(src.data(), w, &part.image, rx, ry, rw, rh, scale);
            bad = 0;
            for (int y = 0; y < h * scale; y++)
                for (int x = 0; x < w * scale; x++) {
                    // Dividing by scale finds the source pixel: at scale 3, column 8 belongs to
                    // pixel 2, outside, and column 9 to pixel 3, inside.
                    bool inside = x / scale >= rx && x / scale < rx + rw && y / scale >= ry && y / scale < ry + rh;
                    unsigned long want = inside ? plain.at(x / scale, y / scale) : untouched.at(x, y);
                    bad += part.at(x, y) != want;
                }
            EXPECT_EQ(bad, 0);
        }
    }
}

}  // namespace
