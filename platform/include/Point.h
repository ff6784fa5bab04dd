/*
 * A pair of float coordinates with componentwise arithmetic, where the compound operators change
 * the point in place and return it for chaining, while the others return a new point.
 */
#pragma once
#include "SupportDefs.h"

/* Only declared here, because Rect.h includes this header for its corner points. */
class BRect;

class BPoint {
public:
    float x;
    float y;

    constexpr BPoint() : x(0), y(0) {}
    constexpr BPoint(float X, float Y) : x(X), y(Y) {}
    void Set(float X, float Y) {
        x = X;
        y = Y;
    }
    void ConstrainTo(BRect rect);

    BPoint operator+(const BPoint &p) const { return BPoint(x + p.x, y + p.y); }
    BPoint operator-(const BPoint &p) const { return BPoint(x - p.x, y - p.y); }
    BPoint operator-() const { return BPoint(-x, -y); }
    BPoint &operator+=(const BPoint &p) {
        x += p.x;
        y += p.y;
        return *this;
    }
    BPoint &operator-=(const BPoint &p) {
        x -= p.x;
        y -= p.y;
        return *this;
    }
    /* Compares the floats exactly, with no tolerance for rounding. */
    bool operator==(const BPoint &p) const { return x == p.x && y == p.y; }
    bool operator!=(const BPoint &p) const { return !(*this == p); }
};

extern const BPoint B_ORIGIN;
