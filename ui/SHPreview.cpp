// The view of the 24-hour strip: draws the strip bitmap of the current depth.
#include "ui/SHPreview.h"

#include <Bitmap.h>

#include "engine/Shared.h"
#include "render/Depth.h"
#include "render/Preview.h"

SHPreview *preview = nullptr;

SHPreview::SHPreview() : BView(BRect(7, 7, 344, 21), "", B_FOLLOW_NONE, B_WILL_DRAW) {
    SetViewColor(B_TRANSPARENT_32_BIT);
}

SHPreview::~SHPreview() {}

void SHPreview::Draw(BRect) { DrawBitmap(PreviewRamp[relaxed_load(internaldepth)], BPoint(0, 0)); }
