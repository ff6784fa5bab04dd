// BView's drawing: each primitive clips to the view and, inside Draw, to the
// region being updated, paints into the window's framebuffer, and has what
// it touched presented.
#include <algorithm>
#include <cstring>

#include "Bitmap.h"
#include "View.h"
#include "Window.h"
#include "interface/Raster.h"
#include "interface/Text.h"
#include "interface/WindowPrivate.h"

using platform::IRect;

namespace {

// Line end points further out than this are pulled in, so that a line far
// outside the window cannot make the rasteriser walk billions of pixels.
constexpr float kFar = 1 << 20;

// Limits each axis by itself, in view coordinates: x = 5000000 becomes 1048576 while y is kept, so
// a line pulled in this way can change its slope.
BPoint clamp_far(BPoint p) { return BPoint(std::clamp(p.x, -kFar, kFar), std::clamp(p.y, -kFar, kFar)); }

// Sets up drawing for one primitive of a view: the clipping, the surface
// (locked), and afterwards the presenting of what was touched.
class Painter {
public:
    // Each early return leaves fOk false, with no lock taken and no target set, so callers must
    // test Ok() before they draw.
    explicit Painter(const BView *view) {
        BView::Data *d = ViewAccess::Of(view);
        fWindow = d->window;
        if (!fWindow) return;
        IRect visible = ViewAccess::Visible(view);
        if (visible.Empty()) return;
        // An update supplies its own clip, and the destructor then leaves out NoteDrawn. Outside
        // an update the clip is the visible area less the children.
        if (d->updateClip) {
            fClip = *d->updateClip;
            fInUpdate = true;
        } else {
            fClip = ViewAccess::OwnClip(view, {visible});
        }
        if (fClip.empty()) return;
        fVisible = visible;
        fOffset = ViewAccess::Offset(view);
        platform::Surface &s = WindowAccess::Of(fWindow)->surface;
        // Held until the destructor runs. A std::mutex cannot be locked twice by one thread, so a
        // second Painter must not be made on the same window while this one lives.
        fLock = std::unique_lock<std::mutex>(s.mutex);
        fTarget.pixels = s.pixels.data();
        fTarget.stride = s.width;
        fTarget.clip = &fClip;
        fPaint.high = d->high;
        fPaint.low = d->low;
        fOk = true;
    }
    ~Painter() {
        // The surface is unlocked first, so NoteDrawn is called without its mutex held.
        if (fLock.owns_lock()) fLock.unlock();
        if (fOk && !fInUpdate && !fTouched.Empty()) WindowAccess::NoteDrawn(fWindow, fTouched & fVisible);
    }
    bool Ok() const { return fOk; }
    const platform::RasterTarget &Target() const { return fTarget; }
    const platform::Paint &Paint(pattern p) {
        fPaint.pat = p;
        return fPaint;
    }
    BPoint Offset() const { return fOffset; }
    BRect ToWindow(BRect r) const { return r.OffsetByCopy(fOffset.x, fOffset.y); }
    int32 X(float x) const { return platform::pixel_of(x + fOffset.x); }
    int32 Y(float y) const { return platform::pixel_of(y + fOffset.y); }
    void Touched(IRect r) { fTouched = fTouched | r; }
    const std::vector<IRect> &Clip() const { return fClip; }

private:
    BWindow *fWindow = nullptr;
    std::vector<IRect> fClip;
    IRect fVisible;
    IRect fTouched;
    BPoint fOffset;
    bool fInUpdate = false;
    bool fOk = false;
    std::unique_lock<std::mutex> fLock;
    platform::RasterTarget fTarget;
    platform::Paint fPaint;
};

}  // namespace

// --- drawing ----------------------------------------------------------------

void BView::MovePenTo(float x, float y) { fData->pen = BPoint(x, y); }
BPoint BView::PenLocation() const { return fData->pen; }

void BView::StrokeLine(BPoint end, pattern p) { StrokeLine(fData->pen, end, p); }

void BView::StrokeLine(BPoint start, BPoint end, pattern p) {
    // The pen takes the unclamped end, and does so even when nothing can be painted, so a chain of
    // lines continues from the right point.
    fData->pen = end;
    Painter paint(this);
    if (!paint.Ok()) return;
    start = clamp_far(start);
    end = clamp_far(end);
    paint.Touched(platform::stroke_line(paint.Target(), paint.X(start.x), paint.Y(start.y), paint.X(end.x),
                                        paint.Y(end.y), paint.Paint(p)));
}

void BView::StrokeRect(BRect rect, pattern p) {
    Painter paint(this);
    if (!paint.Ok()) return;
    paint.Touched(platform::stroke_rect(paint.Target(), platform::to_irect(paint.ToWindow(rect)), paint.Paint(p)));
}

void BView::FillRect(BRect rect, pattern p) {
    Painter paint(this);
    if (!paint.Ok()) return;
    paint.Touched(platform::fill_rect(paint.Target(), platform::to_irect(paint.ToWindow(rect)), paint.Paint(p)));
}

void BView::StrokeEllipse(BRect rect, pattern p) {
    Painter paint(this);
    if (!paint.Ok()) return;
    paint.Touched(platform::stroke_ellipse(paint.Target(), platform::to_irect(paint.ToWindow(rect)), paint.Paint(p)));
}

void BView::FillEllipse(BRect rect, pattern p) {
    Painter paint(this);
    if (!paint.Ok()) return;
    paint.Touched(platform::fill_ellipse(paint.Target(), platform::to_irect(paint.ToWindow(rect)), paint.Paint(p)));
}

void BView::DrawBitmap(const BBitmap *bitmap) { DrawBitmap(bitmap, BPoint(0, 0)); }

void BView::DrawBitmap(const BBitmap *bitmap, BPoint where) {
    if (!bitmap || bitmap->InitCheck() != B_OK) return;
    Painter paint(this);
    if (!paint.Ok()) return;
    where = clamp_far(where);
    paint.Touched(platform::draw_bitmap(paint.Target(), bitmap, paint.X(where.x), paint.Y(where.y)));
}

void BView::DrawString(const char *string) {
    if (!string) return;
    float size = fData->font.Size();
    // Negative means not measured yet; 0 would not do, as it is a real advance for an empty
    // string.
    float advance = -1;
    {
        Painter paint(this);
        if (paint.Ok()) {
            BPoint at = fData->pen + paint.Offset();
            // The whole string is drawn once per clip rectangle, each pass touching only its own
            // pixels. The rectangles must not overlap, or antialiased edges would be blended
            // twice. The passes share one position and size, so the first advance serves for all.
            for (const IRect &c : paint.Clip()) {
                float a = platform::text::draw_string(paint.Target().pixels, paint.Target().stride, c.ToBRect(), at.x,
                                                      at.y, string, size, fData->high);
                if (advance < 0) advance = a;
            }
            font_height h;
            fData->font.GetHeight(&h);
            float width = advance < 0 ? 0 : advance;
            // The box spans ascent to descent with a pixel to spare on each side. A pen at (5,
            // 20), advance 40, ascent 10 and descent 3 give (4, 9, 46, 24).
            paint.Touched(
                platform::to_irect(BRect(at.x - 1, at.y - h.ascent - 1, at.x + width + 1, at.y + h.descent + 1)));
        }
    }
    // When nothing was painted, as in a hidden view, the string is still measured, so the pen ends
    // up where drawing would have left it.
    if (advance < 0) advance = platform::text::string_width(string, (int32)std::strlen(string), size);
    fData->pen.x += advance;
}

void BView::DrawString(const char *string, BPoint where) {
    fData->pen = where;
    DrawString(string);
}

void BView::Invalidate() { Invalidate(Bounds()); }

void BView::Invalidate(BRect rect) {
    BWindow *w = fData->window;
    if (!w) return;
    BPoint o = ViewAccess::Offset(this);
    // The rectangle arrives in view coordinates and is cut to the visible part in window
    // coordinates. Children inside it are included, since Visible does not take them out.
    IRect area = platform::to_irect(rect.OffsetByCopy(o.x, o.y)) & ViewAccess::Visible(this);
    WindowAccess::InvalidateWindowRect(w, area);
}

void BView::Sync() const {
    if (fData->window) fData->window->Sync();
}
