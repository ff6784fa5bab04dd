/*
 * Makes the images that carry pixels to the server, sends rectangles of them and frees them.
 * Create tries shared memory first when its caller allows it; any failure there clears the
 * caller's flag and leads to client memory instead. From then on fShared decides both how Put
 * sends and how the destructor releases the memory. An image must go before its display is closed,
 * since its destructor may still use the connection.
 */
#include "display/x11/SharedImage.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Report.h"
#include "x11/Connection.h"
#include "x11/ErrorTrap.h"

namespace platform {

Result<XImage *> SharedImage::CreateShared(Display *display, Visual *visual, int depth, int width, int height,
                                           XShmSegmentInfo *segment) {
    XImage *image =
        XShmCreateImage(display, visual, (unsigned)depth, ZPixmap, nullptr, segment, (unsigned)width, (unsigned)height);
    if (!image) return Failure{"Xlib cannot make a shared image"};
    // The image comes first because it knows its row length, padding included: 101 x 50 pixels at
    // 4 bytes each make rows of 404 bytes and a segment of 20200.
    segment->shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
    if (segment->shmid < 0) {
        // Saved because the calls before the message is built may change errno.
        const int err = errno;
        XDestroyImage(image);
        return Failure{std::string("cannot make a shared memory segment: ") + std::strerror(err)};
    }
    void *memory = shmat(segment->shmid, nullptr, 0);
    const int attachError = memory == (void *)-1 ? errno : 0;
    bool attached = false;
    if (memory != (void *)-1) {
        segment->shmaddr = image->data = static_cast<char *>(memory);
        segment->readOnly = False;
        x11::ErrorTrap trap(display);
        XShmAttach(display, segment);
        // XShmAttach only queues a request, and a refusal comes back later as an X error; waiting
        // here also makes sure the server has attached before the segment is marked for removal.
        attached = trap.Sync() == 0;
    }
    // Marked for removal at once: the segment goes when both sides detach,
    // also when the program ends without detaching.
    if (shmctl(segment->shmid, IPC_RMID, nullptr) != 0)
        report_trouble("cannot mark a shared image segment for removal: %s", std::strerror(errno));
    if (attached) return image;
    if (memory != (void *)-1 && shmdt(memory) != 0)
        report_trouble("cannot detach a shared image segment: %s", std::strerror(errno));
    // XDestroyImage passes data to free(), which must not see memory that came from shmat.
    image->data = nullptr;
    XDestroyImage(image);
    if (attachError)
        return Failure{std::string("cannot attach a shared memory segment: ") + std::strerror(attachError)};
    return Failure{"the X server cannot attach a shared memory segment"};
}

Result<std::unique_ptr<SharedImage>> SharedImage::Create(Display *display, Visual *visual, int depth, int bitsPerPixel,
                                                         int width, int height, bool *useSharedMemory) {
    if (width <= 0 || height <= 0)
        return Failure{"no image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels"};
    if (*useSharedMemory) {
        // The image keeps a pointer to its segment's record (for
        // XShmPutImage): the record lives in the object from the start.
        std::unique_ptr<SharedImage> shared(new SharedImage(display, nullptr));
        Result<XImage *> image = CreateShared(display, visual, depth, width, height, &shared->fSegment);
        if (image) {
            shared->fImage = image.Take();
            shared->fShared = true;
            return shared;
        }
        // The server cannot share memory with us (a remote display): plain
        // images from now on.
        report_debug("putting images without shared memory from now on: %s", image.Reason().c_str());
        *useSharedMemory = false;
    }
    // XCreateImage takes a row padding of 8, 16 or 32 bits, so 24 bits per pixel use 32: a row of
    // 5 pixels, 15 bytes, becomes 16.
    int pad = bitsPerPixel > 16 ? 32 : bitsPerPixel;
    XImage *image =
        XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0, nullptr, (unsigned)width, (unsigned)height, pad, 0);
    if (!image) return Failure{"Xlib cannot make an image"};
    // Must come from the malloc family, because XDestroyImage frees it.
    image->data = static_cast<char *>(std::calloc((size_t)image->bytes_per_line * height, 1));
    if (!image->data) {
        XDestroyImage(image);
        return Failure{"out of memory for an image of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels"};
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
            // Requests are handled in order, so puts still under way have read the segment before
            // the server detaches it.
            XSync(fDisplay, False);
        }
        if (shmdt(fSegment.shmaddr) != 0)
            report_trouble("cannot detach a shared image segment: %s", std::strerror(errno));
        fImage->data = nullptr;
    }
    XDestroyImage(fImage);  // frees the client memory of a plain image
}

void SharedImage::Put(Drawable drawable, GC gc, int x, int y, int w, int h) {
    // The server reads shared memory when it handles the request, not during this call: pixels
    // changed before then may show up in this put. No completion event is asked for.
    if (fShared)
        XShmPutImage(fDisplay, drawable, gc, fImage, x, y, x, y, (unsigned)w, (unsigned)h, False);
    else
        XPutImage(fDisplay, drawable, gc, fImage, x, y, x, y, (unsigned)w, (unsigned)h);
}

}  // namespace platform
