// Integer rectangles and regions of window pixels (the interface kit's
// drawing and the presenters).
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>
#include "Rect.h"

namespace platform {

// A rectangle of whole pixels, both edges inclusive, like BRect.
struct IRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = -1;
    int32 bottom = -1;

    bool Empty() const { return left > right || top > bottom; }
    IRect operator&(const IRect &o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
    IRect operator|(const IRect &o) const {
        if (Empty()) return o;
        if (o.Empty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
    }
    bool operator==(const IRect &o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool Contains(int32 x, int32 y) const { return x >= left && x <= right && y >= top && y <= bottom; }
    BRect ToBRect() const { return BRect((float)left, (float)top, (float)right, (float)bottom); }
};

// Pixel centres sit on whole coordinates; a coordinate belongs to the pixel
// whose centre is nearest.
inline int32 pixel_of(float v) { return (int32)std::floor(v + 0.5f); }

inline IRect to_irect(BRect r) {
    if (!(r.left <= r.right) || !(r.top <= r.bottom)) return IRect{};
    // Clamp before converting so that huge or infinite floats stay defined.
    auto c = [](float v) { return pixel_of(std::clamp(v, -1.0e9f, 1.0e9f)); };
    return {c(r.left), c(r.top), c(r.right), c(r.bottom)};
}

// A set of non-overlapping rectangles.
class Region {
public:
    const std::vector<IRect> &Rects() const { return fRects; }
    bool Empty() const { return fRects.empty(); }
    void Clear() { fRects.clear(); }

    // Adds the part of r not already covered. Keeps the pieces disjoint so
    // that blending drawing (text) never touches a pixel twice in one pass.
    void Include(const IRect &r) {
        if (r.Empty()) return;
        std::vector<IRect> pieces{r};
        for (const IRect &have : fRects) {
            std::vector<IRect> next;
            for (const IRect &p : pieces) Subtract(p, have, &next);
            pieces.swap(next);
            if (pieces.empty()) return;
        }
        fRects.insert(fRects.end(), pieces.begin(), pieces.end());
        if (fRects.size() > kMaxRects) {
            IRect all = Bounds();
            fRects.assign(1, all);
        }
    }

    IRect Bounds() const {
        IRect b;
        for (const IRect &r : fRects) b = b | r;
        return b;
    }

    // The parts of this region inside r.
    std::vector<IRect> Clipped(const IRect &r) const {
        std::vector<IRect> out;
        for (const IRect &have : fRects) {
            IRect i = have & r;
            if (!i.Empty()) out.push_back(i);
        }
        return out;
    }

    // a minus b, appended to out as up to four disjoint pieces.
    static void Subtract(const IRect &a, const IRect &b, std::vector<IRect> *out) {
        IRect i = a & b;
        if (i.Empty()) {
            out->push_back(a);
            return;
        }
        if (a.top < i.top) out->push_back({a.left, a.top, a.right, i.top - 1});
        if (i.bottom < a.bottom) out->push_back({a.left, i.bottom + 1, a.right, a.bottom});
        if (a.left < i.left) out->push_back({a.left, i.top, i.left - 1, i.bottom});
        if (i.right < a.right) out->push_back({i.right + 1, i.top, a.right, i.bottom});
    }

private:
    static constexpr size_t kMaxRects = 48;
    std::vector<IRect> fRects;
};

}  // namespace platform
