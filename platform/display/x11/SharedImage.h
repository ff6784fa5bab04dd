// The image a window's pixels go through on their way to the server: in
// memory shared with the server (MIT-SHM) when the server can share it, else
// in client memory put with plain XPutImage. It frees itself.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <memory>

#include "Result.h"

namespace platform {

class SharedImage {
public:
    // A ZPixmap image of width x height for the visual, or why none can be
    // made. When *useSharedMemory and the server cannot attach a segment (a
    // remote display), it is cleared and a client-memory image is made
    // instead, as from then on.
    static Result<std::unique_ptr<SharedImage>> Create(Display *display, Visual *visual, int depth, int bitsPerPixel,
                                                       int width, int height, bool *useSharedMemory);
    ~SharedImage();
    SharedImage(const SharedImage &) = delete;
    SharedImage &operator=(const SharedImage &) = delete;

    XImage *Image() const { return fImage; }
    int Width() const { return fImage->width; }
    int Height() const { return fImage->height; }
    bool Shared() const { return fShared; }

    // Puts the rectangle (x, y, w, h) of the image at the same place of the
    // drawable; asynchronous.
    void Put(Drawable drawable, GC gc, int x, int y, int w, int h);

private:
    SharedImage(Display *display, XImage *image) : fDisplay(display), fImage(image) {}
    // A shared-memory image, or why the server and we cannot share one.
    static Result<XImage *> CreateShared(Display *display, Visual *visual, int depth, int width, int height,
                                         XShmSegmentInfo *segment);

    Display *fDisplay;
    XImage *fImage;
    XShmSegmentInfo fSegment{};
    bool fShared = false;
};

}  // namespace platform
