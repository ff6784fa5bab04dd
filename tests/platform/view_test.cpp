// Views on the headless screen: exact primitives, clipping, scrolling,
// bitmaps in every space, view colours, partial updates, the pointer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "View.h"
#include "Window.h"
#include "support/Headless.h"

using halcyra_test::Rgb;

namespace {

// Tests build a window with a small tree of views, show it, wait until its thread is idle, and
// then compare the pixels it produced, or the views' geometry, with exact values. Painting runs on
// the window's thread while the checks run on the test's own, so results are read after Idle has
// succeeded, and a shown window's views are changed under its lock. Rectangles include both edges,
// and most windows sit at (0, 0), where window and screen coordinates agree. Counters kept by
// small view classes tell how often a view was drawn, which pixels alone can't show. The resizing
// test needs no window and works on the views alone.
class ViewTest : public halcyra_test::HeadlessTest {};

// A view whose Draw runs a function.
class Canvas : public BView {
public:
    // The function is kept for the view's life and runs at each Draw, so what it captures by
    // reference has to outlast the window's drawing.
    Canvas(BRect frame, std::function<void(BView *)> paint, uint32 flags = B_WILL_DRAW)
        : BView(frame, "canvas", B_FOLLOW_NONE, flags), fPaint(std::move(paint)) {}
    // Counts and records before painting, so an empty function still leaves a usable record; the
    // coalescing test passes nullptr for that.
    void Draw(BRect update) override {
        draws++;
        lastUpdate = update;
        if (fPaint) fPaint(this);
    }
    // Atomic because the window's thread adds to it while the test's thread reads it.
    std::atomic<int> draws{0};
    // In the view's own coordinates. It is a plain BRect, so read it once the window is idle.
    BRect lastUpdate;

private:
    std::function<void(BView *)> fPaint;
};

// Pixels are compared as whole 32-bit values, with red in bits 16 to 23, green in 8 to 15 and blue
// in 0 to 7.
constexpr uint32 kWhite = Rgb(255, 255, 255);
constexpr uint32 kBlack = Rgb(0, 0, 0);
constexpr uint32 kGrey = Rgb(128, 128, 128);

// The window as text: '.' the canvas's white, '#' black, '-' the grey
// around the canvas, '?' anything else.
std::string picture(platform::headless::HeadlessPresenter *screen, BWindow *w) {
    // Both are filled in by WindowPixels; left at 0 they give an empty picture, which matches no
    // case.
    int32 width = 0, height = 0;
    std::vector<uint32> px = screen->WindowPixels(w, &width, &height);
    std::string out;
    for (int32 y = 0; y < height; y++) {
        for (int32 x = 0; x < width; x++) {
            // Rows follow each other without padding. The cast comes first so that the product is
            // computed as size_t.
            uint32 p = px[(size_t)y * width + x];
            // The match is exact: a blended or slightly wrong colour becomes '?' and fails the
            // comparison instead of passing as near enough.
            out += p == kWhite ? '.' : p == kBlack ? '#' : p == kGrey ? '-' : '?';
        }
        // The last row ends in a newline too, as the expected text is joined in the same way.
        out += '\n';
    }
    return out;
}

struct PrimitiveCase {
    const char *name;
    std::function<void(BView *)> paint;
    // The grey border is part of the rows, so a primitive that spills out of the canvas is caught
    // as well.
    std::vector<std::string> rows;  // the 16 x 10 window
    // The default lets a case leave the scroll out.
    BPoint scroll = BPoint(0, 0);   // of the canvas, before it is shown
};

// The canvas is (2, 1)-(13, 8) of a grey 16 x 10 window: 12 x 8 pixels.
TEST_F(ViewTest, PrimitivesAreExact) {
    // View pixel (x, y) is column x + 2 of row y + 1 in the picture: a line starting at (1, 1) has
    // its first '#' in column 3 of row 2, counting from 0.
    const BPoint origin(2, 1);
    // Strokes are one pixel wide and include both ends. The shallow line from (0, 0) to (6, 2)
    // rises a third of a pixel per step and rounds to the nearest row: x 0 and 1 in row 0, 2 to 4
    // in row 1, 5 and 6 in row 2. Drawn backwards it has to round the same way.
    std::vector<PrimitiveCase> cases = {
        {"horizontal line, both ends included",
         [](BView *v) { v->StrokeLine(BPoint(1, 1), BPoint(5, 1)); },
         {"----------------", "--............--", "--.#####......--", "--............--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"the same line drawn backwards",
         [](BView *v) { v->StrokeLine(BPoint(5, 1), BPoint(1, 1)); },
         {"----------------", "--............--", "--.#####......--", "--............--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"vertical line",
         [](BView *v) { v->StrokeLine(BPoint(2, 0), BPoint(2, 3)); },
         {"----------------", "--..#.........--", "--..#.........--", "--..#.........--", "--..#.........--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"degenerate line: one pixel",
         [](BView *v) { v->StrokeLine(BPoint(1, 1), BPoint(1, 1)); },
         {"----------------", "--............--", "--.#..........--", "--............--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"diagonal",
         [](BView *v) { v->StrokeLine(BPoint(0, 0), BPoint(3, 3)); },
         {"----------------", "--#...........--", "--.#..........--", "--..#.........--", "--...#........--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"shallow line, Bresenham",
         [](BView *v) { v->StrokeLine(BPoint(0, 0), BPoint(6, 2)); },
         {"----------------", "--##..........--", "--..###.......--", "--.....##.....--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"shallow line backwards: the same pixels",
         [](BView *v) { v->StrokeLine(BPoint(6, 2), BPoint(0, 0)); },
         {"----------------", "--##..........--", "--..###.......--", "--.....##.....--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"line from the pen, which moves to its end",
         [](BView *v) {
             // The first stroke covers (1, 6) to (3, 6) and leaves the pen there, so the second
             // goes straight up to (3, 4). Had the pen stayed at (1, 6), the second would be a
             // diagonal.
             v->MovePenTo(1, 6);
             v->StrokeLine(BPoint(3, 6));
             v->StrokeLine(BPoint(3, 4));
         },
         {"----------------", "--............--", "--............--", "--............--", "--............--",
          "--...#........--", "--...#........--", "--.###........--", "--............--", "----------------"}},
        {"stroked rectangle",
         [](BView *v) { v->StrokeRect(BRect(1, 1, 4, 3)); },
         {"----------------", "--............--", "--.####.......--", "--.#..#.......--", "--.####.......--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"filled rectangle and a one-pixel one",
         [](BView *v) {
             // Both edges count: 1 to 3 by 1 to 2 is 3 x 2 pixels, and equal edges still give one
             // pixel.
             v->FillRect(BRect(1, 1, 3, 2));
             v->FillRect(BRect(6, 5, 6, 5));
         },
         {"----------------", "--............--", "--.###........--", "--.###........--", "--............--",
          "--............--", "--......#.....--", "--............--", "--............--", "----------------"}},
        {"clipped at the view's edges",
         [](BView *v) {
             // The canvas holds x 0 to 11 and y 0 to 7. The rectangle keeps columns 0 and 1, the
             // horizontal line all 12 pixels of row 3, and the vertical line the last column.
             v->FillRect(BRect(-5, -5, 1, 100));
             v->StrokeLine(BPoint(-10, 3), BPoint(100, 3));
             v->StrokeLine(BPoint(11, -4), BPoint(11, 30));
         },
         {"----------------", "--##.........#--", "--##.........#--", "--##.........#--", "--############--",
          "--##.........#--", "--##.........#--", "--##.........#--", "--##.........#--", "----------------"}},
        {"far outside the view: nothing",
         [](BView *v) {
             // This ends one pixel before the canvas and the next begins one past its last column,
             // 11, so an off-by-one in the clipping would show.
             v->FillRect(BRect(-100, -100, -1, -1));
             // The right edge, 1e30, fits no integer: it has to be clipped before it is converted.
             v->FillRect(BRect(12, 0, 1e30f, 3));
             v->StrokeLine(BPoint(-1e9f, -5), BPoint(1e9f, -5));
             v->StrokeRect(BRect(5, 5, 2, 2));  // inverted: empty
         },
         {"----------------", "--............--", "--............--", "--............--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"}},
        {"scrolled: view coordinates start at the scroll position",
         [](BView *v) { v->FillRect(BRect(10, 20, 11, 21)); },
         {"----------------", "--##..........--", "--##..........--", "--............--", "--............--",
          "--............--", "--............--", "--............--", "--............--", "----------------"},
         BPoint(10, 20)},
        {"filled and stroked ellipses",
         [](BView *v) {
             // Each ellipse touches all four sides of its 5 x 5 box and leaves out the corner
             // pixels; the stroked one is the outline of the same shape.
             v->FillEllipse(BRect(0, 0, 4, 4));
             v->StrokeEllipse(BRect(6, 0, 10, 4));
         },
         {"----------------", "--.###...###..--", "--#####.#...#.--", "--#####.#...#.--", "--#####.#...#.--",
          "--.###...###..--", "--............--", "--............--", "--............--", "----------------"}},
    };
    for (const PrimitiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own window, so no pixels are left over from the one before. The
        // frame's edges are inclusive: 20 to 35 is 16 pixels, 20 to 29 is 10.
        auto *w = new BWindow(BRect(20, 20, 35, 29), c.name, B_TITLED_WINDOW, 0);
        auto *back = new BView(w->Bounds(), "back", B_FOLLOW_NONE, 0);
        back->SetViewColor(128, 128, 128);
        // Capturing c by reference works because the window quits before the loop moves on. Black
        // is set here for all cases, to match '#'.
        auto *canvas = new Canvas(BRect(origin.x, origin.y, origin.x + 11, origin.y + 7), [&c](BView *v) {
            v->SetHighColor(0, 0, 0);
            c.paint(v);
        });
        // Scrolled by (10, 20), view point (10, 20) falls on the canvas's top left pixel, so that
        // case's fill of (10, 20) to (11, 21) lands in the corner.
        canvas->ScrollTo(c.scroll);
        back->AddChild(canvas);
        w->AddChild(back);
        w->Show();
        ASSERT_TRUE(Idle(w));
        std::string want;
        for (const std::string &row : c.rows) want += row + "\n";
        EXPECT_EQ(picture(screen, w), want);
        // Quit is called with the lock held and deletes the window with its views, so no Unlock
        // follows and w is not used again.
        w->Lock();
        w->Quit();
    }
}

TEST_F(ViewTest, ScrollingShiftsChildren) {
    auto *w = new BWindow(BRect(0, 0, 29, 9), "scroll", B_TITLED_WINDOW, 0);
    // Twice as wide as the window, so that there is something to scroll into sight: the child at x
    // 32 starts out beyond the right edge.
    auto *container = new BView(BRect(0, 0, 59, 9), "container", B_FOLLOW_NONE, 0);
    container->SetViewColor(128, 128, 128);
    auto *child = new BView(BRect(32, 2, 35, 4), "child", B_FOLLOW_NONE, 0);
    child->SetViewColor(0, 0, 0);
    container->AddChild(child);
    w->AddChild(container);
    // Moves the child on the screen from x 32 to 35 to x 2 to 5, which the four pixels below check
    // just inside and just outside its edges.
    container->ScrollTo(30, 0);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 2, 2), kBlack);
    EXPECT_EQ(Pixel(w, 5, 4), kBlack);
    EXPECT_EQ(Pixel(w, 1, 2), kGrey);
    EXPECT_EQ(Pixel(w, 6, 2), kGrey);
    w->Lock();
    // The answer takes the parent's scrolling into account: 32 - 30 = 2.
    EXPECT_EQ(child->ConvertToScreen(BPoint(0, 0)), BPoint(2, 2));
    // Scrolling moves the origin of the bounds and keeps their size: 0 to 59 becomes 30 to 89.
    EXPECT_EQ(container->Bounds(), BRect(30, 0, 89, 9));
    // A frame is given in the parent's coordinates, so the parent's scrolling leaves it alone.
    EXPECT_EQ(child->Frame(), BRect(32, 2, 35, 4));
    container->ScrollTo(0, 0);
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    // Where the child was, the container has to be painted again; moving the child away is not
    // enough.
    EXPECT_EQ(Pixel(w, 2, 2), kGrey);
    EXPECT_EQ(Pixel(w, 29, 2), kGrey);  // now at 32, outside the window
}

// Each space's pixels, in a bitmap whose rows are padded: 3 pixels wide.
TEST_F(ViewTest, DrawBitmapConvertsEverySpaceHonouringTheStride) {
    struct SpaceCase {
        color_space space;
        // Rows are rounded up to a multiple of 4 bytes: 3 pixels take 3 bytes padded to 4, 6
        // padded to 8, or 12 with no padding.
        int32 stride;
        std::function<void(uint8 *row, int32 y)> fill;  // writes pixels 0..2 of row y
        uint32 want[2][3];
    };
    // Stores the low byte first whatever the machine's own byte order, as these spaces lay out
    // their pixels.
    auto put16 = [](uint8 *p, uint16 v) {
        p[0] = (uint8)v;
        p[1] = (uint8)(v >> 8);
    };
    std::vector<SpaceCase> cases = {
        {B_CMAP8,
         4,
         [](uint8 *row, int32 y) {
             row[0] = y ? 0 : 42;
             row[1] = y ? 32 : 52;
             row[2] = y ? 41 : 51;
             row[3] = 0x5a;  // padding, never drawn
         },
         {{Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(26, 0, 0)}, {Rgb(0, 0, 0), Rgb(0, 0, 255), Rgb(0, 0, 26)}}},
        {B_RGB15,
         8,
         [&](uint8 *row, int32 y) {
             // Five bits each for red, green and blue, from the top. A channel widens to 8 bits by
             // repeating its high bits below: 16 becomes 16 * 8 + 16 / 4 = 132, 8 becomes 66, 1
             // becomes 8 and 31 becomes 255.
             put16(row, y ? (31 << 10) : 0x7fff);
             put16(row + 2, y ? (1 << 5) : (16 << 10 | 8 << 5 | 1));
             // The top bit belongs to no channel: with it set, 31 is still pure blue.
             put16(row + 4, y ? 0x8000 | 31 : 0);
         },
         {{Rgb(255, 255, 255), Rgb(132, 66, 8), Rgb(0, 0, 0)}, {Rgb(255, 0, 0), Rgb(0, 8, 0), Rgb(0, 0, 255)}}},
        {B_RGB16,
         8,
         [&](uint8 *row, int32 y) {
             // Green has six bits here and widens by its own rule: 32 becomes 32 * 4 + 32 / 16 =
             // 130, and 1 becomes 4, not 8 as in the five-bit channels.
             put16(row, y ? (31 << 11) : 0xffff);
             put16(row + 2, y ? (63 << 5) : (16 << 11 | 32 << 5 | 1));
             put16(row + 4, y ? (1 << 5) : 31);
         },
         {{Rgb(255, 255, 255), Rgb(132, 130, 8), Rgb(0, 0, 255)}, {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 4, 0)}}},
        {B_RGB32,
         12,
         [](uint8 *row, int32 y) {
             // Bytes run blue, green, red and an unused fourth: 1, 2, 3 is Rgb(3, 2, 1). The
             // fourth varies between pixels to show that it does not affect the result.
             const uint8 px[2][12] = {{1, 2, 3, 0, 255, 0, 0, 9, 0, 0, 255, 77},
                                      {10, 20, 30, 0, 0, 255, 0, 0, 7, 7, 7, 7}};
             std::memcpy(row, px[y], 12);
         },
         {{Rgb(3, 2, 1), Rgb(0, 0, 255), Rgb(255, 0, 0)}, {Rgb(30, 20, 10), Rgb(0, 255, 0), Rgb(7, 7, 7)}}},
    };
    for (const SpaceCase &c : cases) {
        SCOPED_TRACE(c.space);
        BBitmap bitmap(BRect(0, 0, 2, 1), c.space);
        ASSERT_EQ(bitmap.InitCheck(), B_OK);
        // Checked first, because the fill below places its rows by this stride.
        ASSERT_EQ(bitmap.BytesPerRow(), c.stride);
        uint8 *bits = (uint8 *)bitmap.Bits();
        // Gives the padding a value other than zero, so that it would be visible if it were drawn.
        std::memset(bits, 0xa5, bitmap.BitsLength());
        for (int32 y = 0; y < 2; y++) c.fill(bits + y * c.stride, y);
        auto *w = new BWindow(BRect(0, 0, 7, 4), "bitmap", B_TITLED_WINDOW, 0);
        w->AddChild(new Canvas(w->Bounds(), [&](BView *v) { v->DrawBitmap(&bitmap, BPoint(2, 1)); }));
        w->Show();
        ASSERT_TRUE(Idle(w));
        for (int32 y = 0; y < 2; y++)
            for (int32 x = 0; x < 3; x++) EXPECT_EQ(Pixel(w, 2 + x, 1 + y), c.want[y][x]) << x << "," << y;
        // The column right of the bitmap, where a fourth pixel read from the padding would land.
        EXPECT_EQ(Pixel(w, 5, 1), kWhite);  // the padding is not drawn
        EXPECT_EQ(Pixel(w, 1, 1), kWhite);
        EXPECT_EQ(Pixel(w, 2, 3), kWhite);
        w->Lock();
        w->Quit();
    }
}

TEST_F(ViewTest, DrawBitmapOfTheProgramsSizesUsesTheStride) {
    // 338 CMAP8 pixels take 340 bytes a row.
    BBitmap strip(BRect(0, 0, 337, 14), B_CMAP8);
    ASSERT_EQ(strip.BytesPerRow(), 340);
    uint8 *bits = (uint8 *)strip.Bits();
    // Colours move on by one index per row, so a wrong stride shows. With 338 instead of 340, row
    // 1 would start in row 0's padding and pixel (0, 1) would have index 0 instead of 33.
    for (int32 y = 0; y < 15; y++)
        for (int32 x = 0; x < 340; x++) bits[y * 340 + x] = x < 338 ? (uint8)(32 + (x + y) % 30) : 0;
    auto *w = new BWindow(BRect(0, 0, 339, 16), "strip", B_TITLED_WINDOW, 0);
    w->AddChild(new Canvas(w->Bounds(), [&](BView *v) { v->DrawBitmap(&strip, BPoint(1, 1)); }));
    w->Show();
    ASSERT_TRUE(Idle(w));
    const color_map *map = system_colors();
    // First, middle and last rows, with the columns at both ends, where a drifting row would first
    // go wrong.
    for (int32 y : {0, 7, 14})
        for (int32 x : {0, 1, 100, 336, 337})
            EXPECT_EQ(Pixel(w, 1 + x, 1 + y), Rgb(map->color_list[32 + (x + y) % 30])) << x << "," << y;
    // Column 339 is 1 + 338, where the first padding byte would be drawn.
    EXPECT_EQ(Pixel(w, 339, 1), kWhite);
}

// The first Draw paints red; later ones paint nothing.
class RedOnce : public BView {
public:
    explicit RedOnce(BRect frame) : BView(frame, "once", B_FOLLOW_NONE, B_WILL_DRAW) {}
    void Draw(BRect) override {
        // The old count is tested, so the first call paints and later ones leave whatever was
        // there before Draw.
        if (draws++ == 0) {
            SetHighColor(255, 0, 0);
            FillRect(Bounds());
        }
    }
    std::atomic<int> draws{0};
};

TEST_F(ViewTest, ViewColourFillsBeforeDrawUnlessTransparent) {
    auto *w = new BWindow(BRect(0, 0, 19, 9), "fill", B_TITLED_WINDOW, 0);
    auto *filled = new RedOnce(BRect(0, 0, 9, 9));
    filled->SetViewColor(0, 0, 255);
    auto *transparent = new RedOnce(BRect(10, 0, 19, 9));
    // This value turns the background fill off instead of naming a colour.
    transparent->SetViewColor(B_TRANSPARENT_32_BIT);
    w->AddChild(filled);
    w->AddChild(transparent);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 5, 5), Rgb(255, 0, 0));
    EXPECT_EQ(Pixel(w, 15, 5), Rgb(255, 0, 0));
    w->Lock();
    // The second Draw paints nothing, so what the screen shows next is the work of the background
    // fill alone.
    filled->Invalidate();
    transparent->Invalidate();
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(filled->draws, 2);
    EXPECT_EQ(transparent->draws, 2);
    EXPECT_EQ(Pixel(w, 5, 5), Rgb(0, 0, 255));   // erased to the view colour
    EXPECT_EQ(Pixel(w, 15, 5), Rgb(255, 0, 0));  // left as it was
}

TEST_F(ViewTest, HiddenViewsLeaveTheirParentShowingUntilShownAgain) {
    auto *w = new BWindow(BRect(0, 0, 19, 9), "hide", B_TITLED_WINDOW, 0);
    w->AddChild(new BView(BRect(0, 0, 19, 9), "ground", B_FOLLOW_NONE, 0));
    BView *ground = w->ChildAt(0);
    ground->SetViewColor(128, 128, 128);
    auto *child = new Canvas(BRect(5, 0, 14, 9), [](BView *v) {
        v->SetHighColor(0, 0, 0);
        v->FillRect(v->Bounds());
    });
    ground->AddChild(child);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 10, 5), kBlack);
    w->Lock();
    child->Hide();
    child->Hide();  // twice changes nothing
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 10, 5), kGrey);
    // Taken after the hiding has settled, so that a draw caused by Hide itself would not count
    // against the check below.
    int drawsWhileHidden = child->draws;
    w->Lock();
    // The parent's whole area is invalidated, including the part under the hidden child.
    ground->Invalidate();
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(child->draws, drawsWhileHidden);  // a hidden view is not drawn
    w->Lock();
    // One Show is enough after two Hides: hiding is a state here, not a count.
    child->Show();
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 10, 5), kBlack);
    EXPECT_EQ(Pixel(w, 2, 5), kGrey);
}

TEST_F(ViewTest, InvalidateRectRedrawsOnlyThatRectangle) {
    // Chooses the colour of the next Draw. The window's thread reads it, so it is atomic and is
    // changed while the window is idle.
    std::atomic<int> pass{0};
    auto *w = new BWindow(BRect(0, 0, 19, 19), "part", B_TITLED_WINDOW, 0);
    auto *canvas = new Canvas(BRect(2, 2, 17, 17), [&](BView *v) {
        v->SetHighColor(pass == 0 ? rgb_color{255, 0, 0, 255} : rgb_color{0, 255, 0, 255});
        // Fills the whole view at every pass, so red pixels left after the second one prove that
        // drawing is clipped to the update.
        v->FillRect(v->Bounds());
    });
    // Without a background fill, every change inside the canvas comes from Draw.
    canvas->SetViewColor(B_TRANSPARENT_32_BIT);
    w->AddChild(canvas);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(canvas->draws, 1);
    pass = 1;
    // Drops what the first showing presented, which covered more than the small rectangle checked
    // at the end.
    screen->ClearPresented(w);
    w->Lock();
    canvas->Invalidate(BRect(3, 4, 6, 5));
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(canvas->draws, 2);
    EXPECT_EQ(canvas->lastUpdate, BRect(3, 4, 6, 5));
    for (int32 y = 2; y <= 17; y++) {
        for (int32 x = 2; x <= 17; x++) {
            // The invalidated rectangle moved by the canvas's place, (2, 2): x 3 to 6 becomes 5 to
            // 8, y 4 to 5 becomes 6 to 7.
            bool inside = x >= 5 && x <= 8 && y >= 6 && y <= 7;
            ASSERT_EQ(Pixel(w, x, y), inside ? Rgb(0, 255, 0) : Rgb(255, 0, 0)) << x << "," << y;
        }
    }
    platform::headless::HeadlessPresenter::WindowInfo info;
    ASSERT_TRUE(screen->Info(w, &info));
    // Without this, an empty list would pass the loop below unnoticed.
    ASSERT_FALSE(info.presented.empty());
    for (BRect r : info.presented) EXPECT_TRUE(BRect(5, 6, 8, 7).Contains(r));
}

TEST_F(ViewTest, InvalidationsCoalesceIntoOneUpdate) {
    auto *w = new BWindow(BRect(0, 0, 19, 19), "coalesce", B_TITLED_WINDOW, 0);
    auto *canvas = new Canvas(w->Bounds(), nullptr);
    w->AddChild(canvas);
    w->Show();
    ASSERT_TRUE(Idle(w));
    int before = canvas->draws;
    w->Lock();
    // The lock is held throughout, so the window's thread can't draw in between. The ten 2 x 2
    // squares run down the diagonal, the last from 9 to 10, and the update is the box around them
    // all, 0 to 10.
    for (int i = 0; i < 10; i++) canvas->Invalidate(BRect(i, i, i + 1, i + 1));
    w->Unlock();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(canvas->draws, before + 1);
    EXPECT_EQ(canvas->lastUpdate, BRect(0, 0, 10, 10));
}

TEST_F(ViewTest, SyncFromAnotherThreadDrawsAtOnce) {
    auto *w = new BWindow(BRect(0, 0, 19, 19), "sync", B_TITLED_WINDOW, 0);
    auto *canvas = new BView(w->Bounds(), "plain", B_FOLLOW_NONE, B_WILL_DRAW);
    w->AddChild(canvas);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // As the colour changer does: lock, recolour, invalidate, sync, unlock;
    // the screen shows the new colour when Sync returns.
    w->Lock();
    canvas->SetViewColor(10, 20, 30);
    canvas->Invalidate(BRect(5, 5, 9, 9));
    // The pixels are read with the lock still held and without Idle, so the drawing has to be
    // finished when this returns.
    canvas->Sync();
    EXPECT_EQ(Pixel(w, 5, 5), Rgb(10, 20, 30));
    EXPECT_EQ(Pixel(w, 9, 9), Rgb(10, 20, 30));
    // Just outside the invalidated rectangle: setting the view colour repaints nothing by itself.
    EXPECT_EQ(Pixel(w, 4, 4), kWhite);
    w->Unlock();
}

// MouseDown follows the pointer with GetMouse until the button is up, as a
// tracking loop does; the window's thread handles no message meanwhile.
class Tracker : public BView {
public:
    explicit Tracker(BRect frame) : BView(frame, "tracker", B_FOLLOW_NONE, B_WILL_DRAW) {}
    void MouseDown(BPoint where) override {
        down = where;
        // Set after down, so a test that has seen it true can read down, which is not atomic.
        tracking = true;
        // Starts as pressed so that the loop asks at least once.
        uint32 buttons = 1;
        // Five seconds in microseconds: a release that is not seen fails the test instead of
        // blocking the window's thread for good.
        bigtime_t end = system_time() + 5000000;
        while (buttons && system_time() < end) {
            BPoint p;
            GetMouse(&p, &buttons, true);
            // The position that comes with the release is not kept, so x and y hold the last one
            // seen with the button down.
            if (buttons) {
                x = p.x;
                y = p.y;
            }
            snooze(1000);  // the tracking loop's pace, as a poller's
        }
        tracking = false;
    }
    BPoint down;
    std::atomic<bool> tracking{false};
    // Two separate atomics, so a reader may catch a new x with an old y; the test repeats its
    // check until both match.
    std::atomic<float> x{-1}, y{-1};
};

TEST_F(ViewTest, GetMouseIsCurrentWhileTheWindowThreadIsBlocked) {
    auto *w = new BWindow(BRect(100, 100, 199, 199), "mouse", B_TITLED_WINDOW, 0);
    auto *tracker = new Tracker(BRect(10, 20, 59, 69));
    w->AddChild(tracker);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // The tracker's corner is at (100 + 10, 100 + 20) on the screen, so (115, 125) is (5, 5) in
    // the view.
    screen->MouseDown(BPoint(115, 125));
    ASSERT_TRUE(Eventually([&] { return tracker->tracking.load(); }));
    EXPECT_EQ(tracker->down, BPoint(5, 5));
    screen->MouseMove(BPoint(140, 160));
    EXPECT_TRUE(Eventually([&] { return tracker->x == 30 && tracker->y == 40; }));
    // 300 - 110 = 190 and 90 - 120 = -30: positions beyond the view's edges are neither clamped
    // nor dropped.
    screen->MouseMove(BPoint(300, 90));  // outside the window: still reported
    EXPECT_TRUE(Eventually([&] { return tracker->x == 190 && tracker->y == -30; }));
    screen->MouseUp(BPoint(300, 90));
    EXPECT_TRUE(Eventually([&] { return !tracker->tracking; }));
    ASSERT_TRUE(Idle(w));
}

TEST_F(ViewTest, BadInputIsRefusedOrIgnored) {
    auto *w = new BWindow(BRect(0, 0, 19, 19), "bad", B_TITLED_WINDOW, 0);
    auto *a = new BView(BRect(0, 0, 9, 9), "a", B_FOLLOW_NONE, 0);
    auto *b = new BView(BRect(10, 0, 19, 9), "b", B_FOLLOW_NONE, 0);
    // On the stack, as it stays outside every window and parent, which would otherwise delete it.
    BView loose(BRect(0, 0, 4, 4), "loose", B_FOLLOW_NONE, 0);
    w->AddChild(a);
    w->AddChild(b);
    w->Lock();
    EXPECT_FALSE(a->RemoveChild(nullptr));
    EXPECT_FALSE(a->RemoveChild(b));  // b is a sibling, not a child
    EXPECT_FALSE(a->RemoveChild(&loose));
    EXPECT_FALSE(w->RemoveChild(&loose));
    a->AddChild(nullptr);
    // A view inside itself would make the tree a loop.
    a->AddChild(a);
    a->AddChild(b);  // b already has a parent
    EXPECT_EQ(a->CountChildren(), 0);
    // A view added straight to a window has no parent view, though it does have a window.
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(b->Window(), w);
    EXPECT_EQ(a->ChildAt(0), nullptr);
    EXPECT_EQ(a->ChildAt(-1), nullptr);
    EXPECT_EQ(w->ChildAt(2), nullptr);
    // These calls have only to return: no pixels are compared after them.
    a->DrawBitmap(nullptr);
    BBitmap empty(BRect(0, 0, -1, -1), B_RGB32);
    a->DrawBitmap(&empty, BPoint(1, 1));
    BBitmap unknown(BRect(0, 0, 3, 3), B_RGB24);
    a->DrawBitmap(&unknown, BPoint(1, 1));
    a->DrawString(nullptr);
    a->FillRect(BRect(-1e30f, -1e30f, 1e30f, 1e30f));
    EXPECT_EQ(a->StringWidth(nullptr), 0);
    // A view in no window draws nothing and converts without a window.
    loose.FillRect(BRect(0, 0, 4, 4));
    loose.Invalidate();
    loose.StrokeLine(BPoint(0, 0), BPoint(4, 4));
    // With no window to add an offset and a frame at (0, 0), the point comes back unchanged.
    EXPECT_EQ(loose.ConvertToScreen(BPoint(1, 2)), BPoint(1, 2));
    w->Unlock();
    w->Show();
    ASSERT_TRUE(Idle(w));
    w->Lock();
    EXPECT_TRUE(w->RemoveChild(b));
    EXPECT_EQ(b->Window(), nullptr);
    EXPECT_FALSE(w->RemoveChild(b));
    w->Unlock();
    // Removing a view hands it back to the caller; the window no longer deletes it.
    delete b;
}

TEST_F(ViewTest, DrawStringPaintsInsideTheViewAndMovesThePen) {
    // Written by the paint function on the window's thread and read after Idle.
    BPoint penAfter;
    float width = 0;
    auto *w = new BWindow(BRect(0, 0, 59, 19), "text", B_TITLED_WINDOW, 0);
    auto *back = new BView(w->Bounds(), "back", B_FOLLOW_NONE, 0);
    back->SetViewColor(128, 128, 128);
    // Wide enough for the start of the string only: the rest is clipped.
    auto *canvas = new Canvas(BRect(2, 2, 21, 17), [&](BView *v) {
        v->SetHighColor(0, 0, 0);
        // The point is the left end of the baseline, so most of the text lies above y 12.
        v->DrawString("Halcyra", BPoint(1, 12));
        penAfter = v->PenLocation();
        width = v->StringWidth("Halcyra");
    });
    back->AddChild(canvas);
    w->AddChild(back);
    w->Show();
    ASSERT_TRUE(Idle(w));
    // The canvas is 20 pixels wide, so a wider string is bound to be clipped.
    EXPECT_GT(width, 20);
    // The pen advances by the full width of the string, including the part that was clipped.
    EXPECT_FLOAT_EQ(penAfter.x, 1 + width);
    EXPECT_FLOAT_EQ(penAfter.y, 12);
    int32 inked = 0;
    for (int32 y = 0; y < 20; y++) {
        for (int32 x = 0; x < 60; x++) {
            uint32 p = Pixel(w, x, y);
            bool inView = x >= 2 && x <= 21 && y >= 2 && y <= 17;
            if (!inView) {
                ASSERT_EQ(p, kGrey) << x << "," << y;
            } else if (p != kWhite) {
                inked++;
                uint8 r = (uint8)(p >> 16), g = (uint8)(p >> 8), b = (uint8)p;
                EXPECT_TRUE(r == g && g == b) << "black over white blends to greys";
            }
        }
    }
    // Guards against a string that draws nothing, which would pass every check above.
    EXPECT_GT(inked, 10);
}

// Paints a pixel from MouseDown, outside any update.
class Dabber : public BView {
public:
    explicit Dabber(BRect frame) : BView(frame, "dabber", B_FOLLOW_NONE, B_WILL_DRAW) {}
    void MouseDown(BPoint where) override {
        SetHighColor(255, 0, 0);
        // A rectangle with the same point for both corners is a single pixel.
        FillRect(BRect(where, where));
    }
};

TEST_F(ViewTest, DrawingOutsideDrawReachesTheScreen) {
    auto *w = new BWindow(BRect(0, 0, 19, 19), "dab", B_TITLED_WINDOW, 0);
    w->AddChild(new Dabber(BRect(5, 5, 14, 14)));
    w->Show();
    ASSERT_TRUE(Idle(w));
    Click(w, BPoint(7, 8));
    EXPECT_EQ(Pixel(w, 7, 8), Rgb(255, 0, 0));
    EXPECT_EQ(Pixel(w, 8, 8), kWhite);
}

TEST(ViewResizing, ChildrenFollowTheirResizingMode) {
    struct Case {
        uint32 mode;
        BRect after;
    } cases[] = {
        {B_FOLLOW_NONE, BRect(10, 10, 19, 19)},
        {B_FOLLOW_LEFT | B_FOLLOW_TOP, BRect(10, 10, 19, 19)},
        {B_FOLLOW_ALL_SIDES, BRect(10, 10, 39, 49)},
        {B_FOLLOW_RIGHT | B_FOLLOW_BOTTOM, BRect(30, 40, 39, 49)},
        {B_FOLLOW_LEFT_RIGHT | B_FOLLOW_TOP, BRect(10, 10, 39, 19)},
        {B_FOLLOW_H_CENTER | B_FOLLOW_V_CENTER, BRect(20, 25, 29, 34)},
    };
    for (const Case &c : cases) {
        BView parent(BRect(0, 0, 99, 99), "parent", B_FOLLOW_NONE, 0);
        auto *child = new BView(BRect(10, 10, 19, 19), "child", c.mode, 0);
        parent.AddChild(child);
        // Grows by 20 across and 30 down. Following the right and bottom shifts the child by all
        // of it, 10 to 30 and 10 to 40; following opposite sides stretches it, 19 to 39 and 19 to
        // 49; centring shifts it by half, 10 to 20 and 10 to 25.
        parent.ResizeBy(20, 30);
        EXPECT_EQ(parent.Bounds(), BRect(0, 0, 119, 129));
        EXPECT_EQ(child->Frame(), c.after) << std::hex << c.mode;
    }
}

TEST_F(ViewTest, DeepTreesPlaceAndClipEveryLevel) {
    auto *w = new BWindow(BRect(0, 0, 99, 9), "deep", B_TITLED_WINDOW, 0);
    BView *parent = new BView(BRect(0, 0, 99, 9), "level", B_FOLLOW_NONE, 0);
    w->AddChild(parent);
    for (int i = 1; i <= 40; i++) {  // each one pixel to the right of its parent
        // Offsets add up, so the fortieth child starts at x 40, and its 99 pixels would reach far
        // beyond the window if its parents did not clip it.
        BView *child = new BView(BRect(1, 0, 99, 9), "level", B_FOLLOW_NONE, 0);  // clipped by its parents
        parent->AddChild(child);
        parent = child;
    }
    // The other levels keep the default white, so black marks where the deepest one begins.
    parent->SetViewColor(0, 0, 0);
    w->Show();
    ASSERT_TRUE(Idle(w));
    EXPECT_EQ(Pixel(w, 39, 5), kWhite);
    EXPECT_EQ(Pixel(w, 40, 5), kBlack);
    EXPECT_EQ(Pixel(w, 99, 5), kBlack);
    w->Lock();
    EXPECT_EQ(parent->ConvertToScreen(BPoint(0, 0)), BPoint(40, 0));
    // All the levels above contain the point too; the search has to go down to the innermost view.
    EXPECT_EQ(w->FindView(BPoint(50, 5)), parent);
    w->Unlock();
}

}  // namespace
