/*
 * Makes the shared memory a window's pixels reach the compositor through, and copies the window's
 * framebuffer into it. Create maps a memfd and wraps it in a wl_buffer, Fill writes the stale
 * part, and Reset gives both back. The busy flag joins the two sides: the committing code sets it,
 * and the compositor's release event clears it.
 */
#include "display/wayland/ShmBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace platform {

namespace {

const wl_buffer_listener kReleaseListener = {
    [](void *data, wl_buffer *) { *static_cast<bool *>(data) = false; },
};

}  // namespace

Result<void> ShmBuffer::Create(wl_shm *shm, int width, int height, uint32_t format) {
    Reset();
    // At most 536870911 pixels: times 4 that is 2147483644 bytes, which still fits the int32_t
    // pool size and stride.
    if (width <= 0 || height <= 0 || (size_t)width * (size_t)height > (size_t)INT_MAX / 4)
        return Failure{"a window of " + std::to_string(width) + " x " + std::to_string(height) + " pixels"};
    size_t bytes = (size_t)width * (size_t)height * 4;
    int fd = memfd_create("halcyra-window", MFD_CLOEXEC);
    if (fd < 0) return Failure{std::string("memfd_create failed: ") + std::strerror(errno)};
    if (ftruncate(fd, (off_t)bytes) != 0) {
        int error = errno;
        close(fd);
        return Failure{std::string("cannot size a window's buffer: ") + std::strerror(error)};
    }
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int error = errno;
        close(fd);
        return Failure{std::string("cannot map a window's buffer: ") + std::strerror(error)};
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm, fd, (int32_t)bytes);
    fBuffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, format);
    // The buffer keeps the pool's memory alive on both sides.
    wl_shm_pool_destroy(pool);
    close(fd);
    fPixels = static_cast<uint32_t *>(map);
    fBytes = bytes;
    fWidth = width;
    fHeight = height;
    fBusy = false;
    // The listener holds the address of fBusy, so a ShmBuffer must stay where it is while its
    // wl_buffer lives.
    wl_buffer_add_listener(fBuffer, &kReleaseListener, &fBusy);
    stale = BRect();
    return {};
}

void ShmBuffer::Reset() {
    if (fBuffer) wl_buffer_destroy(fBuffer);
    if (fPixels) munmap(fPixels, fBytes);
    fBuffer = nullptr;
    fPixels = nullptr;
    fBytes = 0;
    fWidth = fHeight = 0;
    fBusy = false;
    stale = BRect();
}

void ShmBuffer::Fill(const uint32_t *source, int sourceWidth, int x0, int y0, int x1, int y1, int scale) {
    x1 = std::min(x1, fWidth / scale);
    y1 = std::min(y1, fHeight / scale);
    if (x1 <= x0 || y1 <= y0) return;
    for (int y = y0; y < y1; y++) {
        const uint32_t *from = source + (size_t)y * (size_t)sourceWidth + x0;
        // At scale 2 in a buffer 200 wide, window pixel (3, 5) starts at index 5 * 2 * 200 + 3 * 2
        // = 2006.
        uint32_t *to = fPixels + (size_t)y * (size_t)scale * (size_t)fWidth + (size_t)x0 * (size_t)scale;
        if (scale == 1) {
            std::memcpy(to, from, (size_t)(x1 - x0) * 4);
            continue;
        }
        for (int x = 0; x < x1 - x0; x++)
            for (int k = 0; k < scale; k++) to[x * scale + k] = from[x];
        // The first enlarged row is finished by now and serves as the source of the scale - 1 rows
        // under it.
        for (int k = 1; k < scale; k++) std::memcpy(to + (size_t)k * fWidth, to, (size_t)(x1 - x0) * scale * 4);
    }
}

}  // namespace platform
