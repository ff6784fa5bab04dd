// BBitmap: pixels in one colour space, rows padded to four bytes.
#include "Bitmap.h"

#include <cmath>
#include <new>

#include "Report.h"
#include "interface/Raster.h"

BBitmap::BBitmap(BRect bounds, color_space space, bool, bool) : fBounds(bounds), fSpace(space), fStatus(B_OK) {
    int32 bpp = platform::bytes_per_pixel(space);
    if (bpp == 0 || !(bounds.left <= bounds.right) || !(bounds.top <= bounds.bottom)) {
        fStatus = B_BAD_VALUE;
        return;
    }
    double w = std::floor((double)bounds.right - bounds.left + 1.0 + 0.5);
    double h = std::floor((double)bounds.bottom - bounds.top + 1.0 + 0.5);
    // Keep the buffer addressable with 32-bit strides and lengths.
    if (w < 1 || h < 1 || w * bpp > 0x7fff0000 || ((w * bpp + 3) / 4) * 4 * h > 0x7fff0000) {
        fStatus = B_BAD_VALUE;
        return;
    }
    fBytesPerRow = (((int32)w * bpp) + 3) & ~3;
    fLength = fBytesPerRow * (int32)h;
    // Deliberately not cleared: a new bitmap holds whatever the memory held.
    fBits = new (std::nothrow) uint8[fLength];
    if (!fBits) {
        // Callers often draw into Bits() without asking InitCheck first.
        report_trouble("cannot allocate a bitmap of %d bytes", (int)fLength);
        fStatus = B_NO_MEMORY;
        fBytesPerRow = 0;
        fLength = 0;
    }
}

BBitmap::~BBitmap() { delete[] fBits; }

status_t BBitmap::InitCheck() const { return fStatus; }
bool BBitmap::IsValid() const { return fStatus == B_OK; }
BRect BBitmap::Bounds() const { return fBounds; }
void *BBitmap::Bits() const { return fBits; }
int32 BBitmap::BitsLength() const { return fLength; }
int32 BBitmap::BytesPerRow() const { return fBytesPerRow; }
color_space BBitmap::ColorSpace() const { return fSpace; }
