#include "display/x11/PixelConverter.h"

#include <cstring>

#include "x11/Channels.h"

namespace platform {

void PixelConverter::Setup(const Visual *visual, int depth, int bitsPerPixel, bool nativeOrder) {
    if (visual->c_class == PseudoColor) {
        fMap = system_colors();
        fKind = (bitsPerPixel == 8 && depth == 8) ? Index8 : Generic;
        return;
    }
    fMap = nullptr;
    for (uint32 v = 0; v < 256; v++) {
        fRed[v] = (uint32)x11::channel_bits(v, visual->red_mask);
        fGreen[v] = (uint32)x11::channel_bits(v, visual->green_mask);
        fBlue[v] = (uint32)x11::channel_bits(v, visual->blue_mask);
    }
    if (!nativeOrder) {
        fKind = Generic;
    } else if (bitsPerPixel == 32) {
        fKind = (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff)
                    ? Copy32
                    : Table32;
    } else if (bitsPerPixel == 16) {
        fKind = Table16;
    } else if (bitsPerPixel == 24) {
        fKind = Table24;
    } else {
        fKind = Generic;
    }
}

unsigned long PixelConverter::Pixel(uint32 argb) const {
    uint32 r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    if (fMap) return fMap->index_map[((r & 0xf8) << 7) | ((g & 0xf8) << 2) | (b >> 3)];
    return fRed[r] | fGreen[g] | fBlue[b];
}

void PixelConverter::Convert(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h) const {
    for (int row = y; row < y + h; row++) {
        const uint32 *in = src + (size_t)row * srcWidth + x;
        char *line = image->data + (size_t)row * image->bytes_per_line;
        switch (fKind) {
        case Copy32:
            std::memcpy(line + (size_t)x * 4, in, (size_t)w * 4);
            break;
        case Table32: {
            uint32 *out = reinterpret_cast<uint32 *>(line) + x;
            for (int i = 0; i < w; i++) out[i] = (uint32)Pixel(in[i]);
            break;
        }
        case Table16: {
            uint16 *out = reinterpret_cast<uint16 *>(line) + x;
            for (int i = 0; i < w; i++) out[i] = (uint16)Pixel(in[i]);
            break;
        }
        case Table24: {
            unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * 3;
            for (int i = 0; i < w; i++) {
                uint32 p = (uint32)Pixel(in[i]);
                out[3 * i] = p & 0xff;
                out[3 * i + 1] = (p >> 8) & 0xff;
                out[3 * i + 2] = (p >> 16) & 0xff;
            }
            break;
        }
        case Index8: {
            unsigned char *out = reinterpret_cast<unsigned char *>(line) + x;
            for (int i = 0; i < w; i++) out[i] = (unsigned char)Pixel(in[i]);
            break;
        }
        case Generic:
            for (int i = 0; i < w; i++) XPutPixel(image, x + i, row, Pixel(in[i]));
            break;
        }
    }
}

void PixelConverter::ConvertScaled(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h,
                                   int scale) const {
    if (scale <= 1) {
        Convert(src, srcWidth, image, x, y, w, h);
        return;
    }
    const size_t k = (size_t)scale;
    for (int row = y; row < y + h; row++) {
        const uint32 *in = src + (size_t)row * srcWidth + x;
        const int top = row * scale;
        char *line = image->data + (size_t)top * image->bytes_per_line;
        size_t bytes = 0;  // of one enlarged row, when it can be copied down
        switch (fKind) {
        case Copy32:
        case Table32: {
            uint32 *out = reinterpret_cast<uint32 *>(line) + (size_t)x * k;
            for (int i = 0; i < w; i++) {
                uint32 p = fKind == Copy32 ? in[i] : (uint32)Pixel(in[i]);
                for (size_t j = 0; j < k; j++) *out++ = p;
            }
            bytes = (size_t)w * k * 4;
            line += (size_t)x * k * 4;
            break;
        }
        case Table16: {
            uint16 *out = reinterpret_cast<uint16 *>(line) + (size_t)x * k;
            for (int i = 0; i < w; i++) {
                uint16 p = (uint16)Pixel(in[i]);
                for (size_t j = 0; j < k; j++) *out++ = p;
            }
            bytes = (size_t)w * k * 2;
            line += (size_t)x * k * 2;
            break;
        }
        case Table24: {
            unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * k * 3;
            for (int i = 0; i < w; i++) {
                uint32 p = (uint32)Pixel(in[i]);
                for (size_t j = 0; j < k; j++) {
                    *out++ = p & 0xff;
                    *out++ = (p >> 8) & 0xff;
                    *out++ = (p >> 16) & 0xff;
                }
            }
            bytes = (size_t)w * k * 3;
            line += (size_t)x * k * 3;
            break;
        }
        case Index8: {
            unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * k;
            for (int i = 0; i < w; i++) {
                unsigned char p = (unsigned char)Pixel(in[i]);
                for (size_t j = 0; j < k; j++) *out++ = p;
            }
            bytes = (size_t)w * k;
            line += (size_t)x * k;
            break;
        }
        case Generic:
            for (int i = 0; i < w; i++) {
                unsigned long p = Pixel(in[i]);
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++) XPutPixel(image, (x + i) * scale + dx, top + dy, p);
            }
            break;
        }
        // The other rows of the square are the same bytes.
        for (int dy = 1; bytes && dy < scale; dy++)
            std::memcpy(line + (size_t)dy * image->bytes_per_line, line, bytes);
    }
}

}  // namespace platform
