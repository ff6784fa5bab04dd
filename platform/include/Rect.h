// BRect: both edges are part of the rectangle, so (0,0)-(11,127) covers
// 12 x 128 pixels; Width() is right - left (11 there).
#pragma once
#include <algorithm>
#include "Point.h"

class BRect {
public:
    float left;
    float top;
    float right;
    float bottom;

    // The default rectangle is invalid (left > right).
    constexpr BRect() : left(0), top(0), right(-1), bottom(-1) {}
    // The edges are stored as given and never sorted, so swapped corners make an invalid
    // rectangle.
    constexpr BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}
    constexpr BRect(BPoint leftTop, BPoint rightBottom)
        : left(leftTop.x), top(leftTop.y), right(rightBottom.x), bottom(rightBottom.y) {}

    void Set(float l, float t, float r, float b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }

    BPoint LeftTop() const { return BPoint(left, top); }
    BPoint RightBottom() const { return BPoint(right, bottom); }
    BPoint LeftBottom() const { return BPoint(left, bottom); }
    BPoint RightTop() const { return BPoint(right, top); }

    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    // One less than the number of pixel columns, as with Width(); the cast drops any fraction, so
    // 11.7 becomes 11.
    int32 IntegerWidth() const { return (int32)(right - left); }
    int32 IntegerHeight() const { return (int32)(bottom - top); }
    // Equal edges are valid: such a rectangle is one pixel wide or high, with a Width() or
    // Height() of 0.
    bool IsValid() const { return left <= right && top <= bottom; }

    bool Contains(BPoint p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    bool Contains(BRect r) const { return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom; }
    bool Intersects(BRect r) const {
        // Sharing an edge counts as meeting: a rectangle ending at 11 meets one starting at 11,
        // but not one starting at 12. Validity is tested first because the edge comparisons alone
        // could accept an inverted rectangle.
        return IsValid() && r.IsValid() && !(r.left > right || r.right < left || r.top > bottom || r.bottom < top);
    }

    // Intersection (invalid when they do not meet) and bounding union.
    BRect operator&(BRect r) const {
        // The inner edge wins on each side. Spans 0 to 11 and 8 to 20 give 8 to 11; spans 0 to 4
        // and 10 to 20 give left 10 and right 4, which IsValid rejects.
        return BRect(std::max(left, r.left), std::max(top, r.top), std::min(right, r.right),
                     std::min(bottom, r.bottom));
    }
    BRect operator|(BRect r) const {
        // Validity is not checked, so begin a running union with a real rectangle: the default one
        // joined with (10,10)-(20,20) gives (0,0)-(20,20).
        return BRect(std::min(left, r.left), std::min(top, r.top), std::max(right, r.right),
                     std::max(bottom, r.bottom));
    }
    bool operator==(BRect r) const { return left == r.left && top == r.top && right == r.right && bottom == r.bottom; }
    bool operator!=(BRect r) const { return !(*this == r); }

    BRect &OffsetBy(float dx, float dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    BRect &OffsetBy(BPoint d) { return OffsetBy(d.x, d.y); }
    // Turns the wanted corner into a distance, so the size is kept: moving left from 5 to 20
    // shifts both side edges by 15.
    BRect &OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }
    BRect &OffsetTo(BPoint p) { return OffsetTo(p.x, p.y); }
    // Moves all four edges, so the width shrinks by twice dx; negative values grow the rectangle.
    // Too large an inset inverts it: 0 to 11 inset by 6 becomes 6 to 5, which is invalid.
    BRect &InsetBy(float dx, float dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    BRect &InsetBy(BPoint d) { return InsetBy(d.x, d.y); }
    // The Copy forms change a local copy and return it by value, leaving this rectangle as it was.
    BRect OffsetByCopy(float dx, float dy) const {
        BRect r(*this);
        return r.OffsetBy(dx, dy);
    }
    BRect OffsetToCopy(float x, float y) const {
        BRect r(*this);
        return r.OffsetTo(x, y);
    }
    BRect InsetByCopy(float dx, float dy) const {
        BRect r(*this);
        return r.InsetBy(dx, dy);
    }
};
