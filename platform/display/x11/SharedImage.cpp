#include "display/x11/SharedImage.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Report.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"

namespace platform {

XImage *SharedImage::CreateShared(Display *display, Visual *visual, int depth, int width, int height,
                                  XShmSegmentInfo *segment) {
    XImage *image =
        XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, nullptr, segment, (unsigned)width, (unsigned)height);
    if (!image) return nullptr;
    segment->shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
    if (segment->shmid < 0) {
        XDestroyImage(image);
        return nullptr;
    }
    void *memory = shmat(segment->shmid, nullptr, 0);
    bool attached = false;
    if (memory != (void *)-1) {
        segment->shmaddr = image->data = static_cast<char *>(memory);
        segment->readOnly = False;
        x11::ErrorTrap trap(display);
        XShmAttach(display, segment);
        attached = trap.Sync() == 0;
    }
    // Marked for removal at once: the segment goes when both sides detach,
    // also when the program ends without detaching.
    if (shmctl(segment->shmid, IPC_RMID, nullptr) != 0)
        report_trouble("cannot mark a shared image segment for removal: %s", std::strerror(errno));
    if (attached) return image;
    if (memory != (void *)-1 && shmdt(memory) != 0)
        report_trouble("cannot detach a shared image segment: %s", std::strerror(errno));
    image->data = nullptr;
    XDestroyImage(image);
    return nullptr;
}

std::unique_ptr<SharedImage> SharedImage::Create(Display *display, Visual *visual, int depth, int bitsPerPixel,
                                                 int width, int height, bool *useSharedMemory) {
    if (width <= 0 || height <= 0) return nullptr;
    if (*useSharedMemory) {
        // The image keeps a pointer to its segment's record (for
        // XShmPutImage): the record lives in the object from the start.
        std::unique_ptr<SharedImage> shared(new SharedImage(display, nullptr));
        shared->fImage = CreateShared(display, visual, depth, width, height, &shared->fSegment);
        if (shared->fImage) {
            shared->fShared = true;
            return shared;
        }
        // The server cannot share memory with us (a remote display): plain
        // images from now on.
        *useSharedMemory = false;
    }
    int pad = bitsPerPixel > 16 ? 32 : bitsPerPixel;
    XImage *image =
        XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0, nullptr, (unsigned)width, (unsigned)height, pad, 0);
    if (!image) return nullptr;
    image->data = static_cast<char *>(std::calloc((size_t)image->bytes_per_line * height, 1));
    if (!image->data) {
        XDestroyImage(image);
        return nullptr;
    }
    return std::unique_ptr<SharedImage>(new SharedImage(display, image));
}

SharedImage::~SharedImage() {
    if (!fImage) return;
    if (fShared) {
        // A lost connection takes no more requests; the segment is ours to
        // drop either way.
        if (!x11::connection_lost(fDisplay)) {
            XShmDetach(fDisplay, &fSegment);
            XSync(fDisplay, False);
        }
        if (shmdt(fSegment.shmaddr) != 0)
            report_trouble("cannot detach a shared image segment: %s", std::strerror(errno));
        fImage->data = nullptr;
    }
    XDestroyImage(fImage);  // frees the client memory of a plain image
}

void SharedImage::Put(Drawable drawable, GC gc, int x, int y, int w, int h) {
    if (fShared)
        XShmPutImage(fDisplay, drawable, gc, fImage, x, y, x, y, (unsigned)w, (unsigned)h, False);
    else
        XPutImage(fDisplay, drawable, gc, fImage, x, y, x, y, (unsigned)w, (unsigned)h);
}

}  // namespace platform
