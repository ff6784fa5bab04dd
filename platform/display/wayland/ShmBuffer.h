// A wl_shm buffer in XRGB8888, the kit's own pixel format: a window's
// pixels go into it with a plain copy (or a whole-number enlargement). The
// compositor may read it from the commit that attaches it until it sends
// release, so a busy buffer is never written. It frees itself.
#pragma once
#include <wayland-client.h>

#include <cstdint>

#include "Rect.h"
#include "Result.h"

namespace platform {

class ShmBuffer {
public:
    ShmBuffer() = default;
    ~ShmBuffer() { Reset(); }
    ShmBuffer(const ShmBuffer &) = delete;
    ShmBuffer &operator=(const ShmBuffer &) = delete;

    // A new buffer of width x height pixels, or why none can be made.
    Result<void> Create(wl_shm *shm, int width, int height, uint32_t format = WL_SHM_FORMAT_XRGB8888);
    void Reset();

    bool Valid() const { return fBuffer != nullptr; }
    wl_buffer *Buffer() const { return fBuffer; }
    uint32_t *Pixels() const { return fPixels; }
    int Width() const { return fWidth; }
    int Height() const { return fHeight; }
    bool Busy() const { return fBusy; }
    void SetBusy() { fBusy = true; }

    // The part of the buffer that is older than the window's pixels, in the
    // window's (kit) pixels; what the next fill must copy.
    BRect stale;

    // Copies the rectangle [x0, x1) x [y0, y1) of a width-wide 0xFFRRGGBB
    // framebuffer, each pixel scale x scale times.
    void Fill(const uint32_t *source, int sourceWidth, int x0, int y0, int x1, int y1, int scale);

private:
    wl_buffer *fBuffer = nullptr;
    uint32_t *fPixels = nullptr;
    size_t fBytes = 0;
    int fWidth = 0, fHeight = 0;
    bool fBusy = false;
};

}  // namespace platform
