// BBitmap: an off-screen image in one colour space. Rows are padded to a
// multiple of 4 bytes (a 338-pixel B_CMAP8 row takes 340 bytes); the pixels
// are not cleared at creation and may be written by any thread.
#pragma once
#include "GraphicsDefs.h"
#include "Rect.h"

class BBitmap {
public:
    BBitmap(BRect bounds, color_space space, bool acceptsViews = false, bool needsContiguous = false);
    virtual ~BBitmap();
    BBitmap(const BBitmap &) = delete;
    BBitmap &operator=(const BBitmap &) = delete;

    status_t InitCheck() const;  // B_BAD_VALUE for an empty bounds or unknown space
    bool IsValid() const;
    BRect Bounds() const;
    void *Bits() const;
    int32 BitsLength() const;
    int32 BytesPerRow() const;
    color_space ColorSpace() const;

private:
    BRect fBounds;
    color_space fSpace;
    int32 fBytesPerRow = 0;
    uint8 *fBits = nullptr;
    int32 fLength = 0;
    status_t fStatus;
};
