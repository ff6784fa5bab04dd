// BPoint and BRect: inclusive edges and the rectangle arithmetic.
#include <gtest/gtest.h>

#include "Point.h"
#include "Rect.h"

namespace {

// Width is right minus left, so 0 to 11 gives 11 although twelve columns of pixels are covered.
// The right and bottom edges belong to the rectangle: x = 11 is inside, x = 12 is not.
TEST(Rect, EdgesAreInclusive) {
    BRect r(0, 0, 11, 127);
    EXPECT_EQ(r.Width(), 11);
    EXPECT_EQ(r.Height(), 127);
    EXPECT_EQ(r.IntegerWidth(), 11);
    EXPECT_TRUE(r.Contains(BPoint(11, 127)));
    EXPECT_TRUE(r.Contains(BPoint(0, 0)));
    EXPECT_FALSE(r.Contains(BPoint(12, 0)));
    EXPECT_FALSE(r.Contains(BPoint(0, -0.5f)));
    EXPECT_TRUE(r.Contains(BRect(0, 0, 11, 127)));
    EXPECT_FALSE(r.Contains(BRect(0, 0, 12, 127)));
    EXPECT_FALSE(BRect().IsValid());
    // Zero width still covers one point, so this is valid, unlike the default rectangle above.
    EXPECT_TRUE(BRect(3, 3, 3, 3).IsValid());
}

TEST(Rect, Arithmetic) {
    struct Case {
        const char *what;
        BRect got, want;
    } cases[] = {
        {"intersection", BRect(0, 0, 10, 10) & BRect(5, 6, 20, 20), BRect(5, 6, 10, 10)},
        {"union", BRect(0, 0, 10, 10) | BRect(5, 6, 20, 20), BRect(0, 0, 20, 20)},
        {"offset", BRect(1, 2, 3, 4).OffsetByCopy(10, 20), BRect(11, 22, 13, 24)},
        {"offset to", BRect(1, 2, 3, 4).OffsetToCopy(0, 0), BRect(0, 0, 2, 2)},
        {"inset", BRect(0, 0, 10, 10).InsetByCopy(2, 3), BRect(2, 3, 8, 7)},
        {"outset", BRect(2, 2, 4, 4).InsetByCopy(-1, -1), BRect(1, 1, 5, 5)},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // Sharing the single point (10, 10) is enough to intersect; starting at 11 is not.
    EXPECT_TRUE(BRect(0, 0, 10, 10).Intersects(BRect(10, 10, 12, 12)));
    EXPECT_FALSE(BRect(0, 0, 10, 10).Intersects(BRect(11, 0, 12, 12)));
    // The larger left edge is 11 and the smaller right edge is 10, so the result is inverted and
    // therefore invalid.
    EXPECT_FALSE((BRect(0, 0, 10, 10) & BRect(11, 0, 12, 12)).IsValid());
    EXPECT_FALSE(BRect().Intersects(BRect(0, 0, 10, 10)));
}

TEST(Point, ArithmeticAndConstraint) {
    EXPECT_EQ(BPoint(1, 2) + BPoint(3, 4), BPoint(4, 6));
    EXPECT_EQ(BPoint(1, 2) - BPoint(3, 5), BPoint(-2, -3));
    EXPECT_EQ(B_ORIGIN, BPoint(0, 0));
    struct Case {
        BPoint p, want;
    } cases[] = {
        {BPoint(5, 5), BPoint(5, 5)},
        {BPoint(-3, 5), BPoint(0, 5)},
        {BPoint(50, 50), BPoint(10, 20)},
        {BPoint(10, -1), BPoint(10, 0)},
    };
    for (const Case &c : cases) {
        BPoint p = c.p;
        // ConstrainTo changes the point itself, hence the copy. Each axis is clamped on its own:
        // (50, 50) becomes (10, 20), and (-3, 5) becomes (0, 5).
        p.ConstrainTo(BRect(0, 0, 10, 20));
        EXPECT_EQ(p, c.want);
    }
}

}  // namespace
