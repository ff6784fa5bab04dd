// Cost of redrawing views on the headless display: Invalidate, the update
// (view colour, Draw, clipping) and the hand-over to the presenter.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Bitmap.h"
#include "View.h"
#include "Window.h"
#include "app/DisplayHooks.h"
#include "display/headless/HeadlessPresenter.h"

namespace {

// Drawn like the colour slider: a 12 x 128 bitmap, a line, a two-pixel frame.
class SliderLike : public BView {
public:
    // BRect edges are inclusive, so adding 15 and 131 gives a view of 16 x 132 pixels: the 12 x
    // 128 ramp plus two pixels of frame on each side.
    SliderLike(BPoint where, const BBitmap *ramp)
        : BView(BRect(where.x, where.y, where.x + 15, where.y + 131), "", B_FOLLOW_NONE, B_WILL_DRAW | B_NAVIGABLE),
          fRamp(ramp) {
        // No background fill is needed, because Draw covers each pixel itself: the bitmap takes
        // 2..13 by 2..129 and the lines take the rest. A gap left in Draw would show stale pixels.
        SetViewColor(B_TRANSPARENT_32_BIT);
    }
    void Draw(BRect) override {
        DrawBitmap(fRamp, BPoint(2, 2));
        SetHighColor(255, 255, 255);
        StrokeLine(BPoint(2, 70), BPoint(13, 70));
        SetHighColor(112, 112, 112);
        StrokeLine(BPoint(0, 0), BPoint(14, 0));
        StrokeLine(BPoint(0, 1), BPoint(0, 130));
        StrokeLine(BPoint(1, 1), BPoint(13, 1));
        StrokeLine(BPoint(1, 2), BPoint(1, 129));
        SetHighColor(255, 255, 255);
        StrokeLine(BPoint(15, 1), BPoint(15, 131));
        StrokeLine(BPoint(1, 131), BPoint(14, 131));
        StrokeLine(BPoint(14, 2), BPoint(14, 130));
        StrokeLine(BPoint(2, 130), BPoint(13, 130));
        // These two short diagonals fill the four corner pixels the grey and white lines leave
        // out: (15,0), (14,1), (0,131) and (1,130).
        SetHighColor(224, 224, 224);
        StrokeLine(BPoint(15, 0), BPoint(14, 1));
        StrokeLine(BPoint(0, 131), BPoint(1, 130));
    }

private:
    // Borrowed, not owned: the bitmap must outlive the view.
    const BBitmap *fRamp;
};

struct Scene {
    BBitmap ramp{BRect(0, 0, 11, 127), B_RGB32};
    BWindow *window = nullptr;
    SliderLike *slider = nullptr;
    BView *background = nullptr;

    Scene() {
        // The headless display has to be in place before the window below is created.
        platform::headless::install(platform::application_presenter_hooks(), 1024, 768, B_RGB32);
        std::memset(ramp.Bits(), 0x80, ramp.BitsLength());
        window = new BWindow(BRect(100, 100, 471, 365), "bench", B_TITLED_WINDOW, B_NOT_RESIZABLE);
        background = new BView(window->Bounds(), "", B_FOLLOW_NONE, B_WILL_DRAW);
        background->SetViewColor(224, 224, 224);
        slider = new SliderLike(BPoint(104, 51), &ramp);
        background->AddChild(slider);
        // Slot 0 is left out. Slots are 20 pixels apart, 18 to a row: i = 17 lands at (350, 51), i
        // = 18 at (10, 190).
        for (int i = 1; i < 27; i++)
            background->AddChild(new SliderLike(BPoint(10 + (i % 18) * 20, i < 18 ? 51 : 190), &ramp));
        window->AddChild(background);
        window->Show();
    }
};

// Built on the first call, outside the timed loops, then shared by both benchmarks.
Scene &scene() {
    static Scene s;
    return s;
}

void BM_RedrawSliderView(benchmark::State &state) {
    Scene &s = scene();
    for (auto _ : state) {
        s.window->Lock();
        s.slider->Invalidate();
        s.slider->Sync();
        s.window->Unlock();
    }
}
BENCHMARK(BM_RedrawSliderView)->Unit(benchmark::kMicrosecond);

// The background spans the window and is the parent of all 27 sliders, so invalidating it involves
// them too.
void BM_RedrawWholeWindow(benchmark::State &state) {
    Scene &s = scene();
    for (auto _ : state) {
        s.window->Lock();
        s.background->Invalidate();
        s.background->Sync();
        s.window->Unlock();
    }
}
BENCHMARK(BM_RedrawWholeWindow)->Unit(benchmark::kMicrosecond);

}  // namespace
