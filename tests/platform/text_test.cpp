// Text rasterising and BFont: widths, heights, drawing over pixels, clipping,
// UTF-8 and drawing from several threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Font.h"
#include "interface/Text.h"

using namespace platform::text;

namespace {

constexpr uint32 kGround = 0xFFE0E0E0u;

struct Canvas {
    int32 w, h;
    std::vector<uint32> px;
    Canvas(int32 width, int32 height) : w(width), h(height), px(static_cast<size_t>(width) * height, kGround) {}
    BRect all() const { return BRect(0, 0, w - 1, h - 1); }
    float draw(const char *s, float x, float y, rgb_color c = {0, 0, 0, 255}, BRect clip = BRect()) {
        return draw_string(px.data(), w, clip.IsValid() ? clip : all(), x, y, s, 11, c);
    }
    int changed(BRect r) const {
        int n = 0;
        for (int y = (int)r.top; y <= (int)r.bottom; ++y)
            for (int x = (int)r.left; x <= (int)r.right; ++x) n += px[y * w + x] != kGround;
        return n;
    }
    int changed() const { return changed(all()); }
};

}  // namespace

TEST(Text, PlainFaceIsFound) { EXPECT_TRUE(face_available(Face::Plain)); }

TEST(Text, WidthGrowsWithTextAndMatchesDrawnAdvance) {
    const char *growing[] = {"i", "in", "ink", "inks", "inkwell"};
    float previous = 0;
    for (const char *t : growing) {
        float w = be_plain_font->StringWidth(t);
        EXPECT_GT(w, previous) << t;
        previous = w;
    }
    const char *texts[] = {"midnight", "À propos…", "Français", "6 heures", "Fout bij het schrijven van bestand"};
    for (const char *t : texts) {
        Canvas c(220, 20);
        EXPECT_GT(be_plain_font->StringWidth(t), 0) << t;
        EXPECT_FLOAT_EQ(c.draw(t, 2, 14), be_plain_font->StringWidth(t)) << t;
    }
    EXPECT_EQ(be_plain_font->StringWidth(""), 0);
    EXPECT_EQ(be_plain_font->StringWidth(nullptr), 0);
    // A length limits the measured bytes.
    EXPECT_FLOAT_EQ(be_plain_font->StringWidth("noon", 2), be_plain_font->StringWidth("no"));
}

TEST(Text, SizeScalesWidthAndHeight) {
    BFont small(be_plain_font), big(be_plain_font);
    EXPECT_EQ(small.Size(), 11);
    big.SetSize(22);
    EXPECT_GT(big.StringWidth("Halcyra"), 1.6f * small.StringWidth("Halcyra"));
    ::font_height a, b;
    small.GetHeight(&a);
    big.GetHeight(&b);
    EXPECT_GT(a.ascent, 7);
    EXPECT_LT(a.ascent, 12);
    EXPECT_GT(a.descent, 1);
    EXPECT_LT(a.descent, 5);
    EXPECT_NEAR(b.ascent, 2 * a.ascent, 0.01);
    // Bad sizes are refused.
    big.SetSize(-3);
    EXPECT_EQ(big.Size(), 22);
}

TEST(Text, BoldAndFixedFacesDiffer) {
    EXPECT_NE(be_bold_font->StringWidth("Halcyra settings"), be_plain_font->StringWidth("Halcyra settings"));
    // Monospace: every character has the same advance.
    EXPECT_FLOAT_EQ(be_fixed_font->StringWidth("iiii"), be_fixed_font->StringWidth("WWWW"));
}

TEST(Text, DrawsInsideItsBoxInTheColourAntialiased) {
    Canvas c(80, 20);
    float w = c.draw("Hello", 5, 14, {200, 0, 0, 255});
    ::font_height fh;
    be_plain_font->GetHeight(&fh);
    // Every touched pixel lies within the advance and the line's height.
    BRect box(4, 14 - fh.ascent - 1, 5 + w + 1, 14 + fh.descent + 1);
    EXPECT_GT(c.changed(box), 20);
    EXPECT_EQ(c.changed(), c.changed(box));
    bool solid = false, partial = false;
    for (uint32 p : c.px) {
        if (p == kGround) continue;
        EXPECT_EQ(p >> 24, 0xFFu);
        uint32 r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        EXPECT_EQ(g, b);  // a blend of red over grey keeps green == blue
        EXPECT_LE(g, 0xE0u);
        if (p == 0xFFC80000u)
            solid = true;
        else if (r != 200)
            partial = true;
    }
    EXPECT_TRUE(solid);    // stems are fully covered
    EXPECT_TRUE(partial);  // and edges are antialiased
}

TEST(Text, BlendsOverWhatIsBelow) {
    Canvas a(60, 20), b(60, 20);
    std::fill(b.px.begin(), b.px.end(), 0xFF000080u);
    a.draw("ab", 2, 14, {255, 255, 255, 255});
    b.draw("ab", 2, 14, {255, 255, 255, 255});
    int differ = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        bool inkA = a.px[i] != kGround, inkB = b.px[i] != 0xFF000080u;
        // Faint ink may vanish into a ground near the colour, not the reverse.
        if (inkA) {
            EXPECT_TRUE(inkB);
        }
        if (inkA && a.px[i] != 0xFFFFFFFFu) differ += a.px[i] != b.px[i];
    }
    EXPECT_GT(differ, 0);  // partly covered pixels mix with their own ground
}

TEST(Text, ClipIsNeverCrossed) {
    struct Case {
        BRect clip;
        float x, y;
    } cases[] = {
        {BRect(10, 0, 29, 19), 0, 14},   // clip cuts the text on both sides
        {BRect(0, 0, 79, 9), 2, 14},     // cuts through the glyphs' middle
        {BRect(0, 0, 79, 19), -30, 14},  // text starts left of the surface
        {BRect(0, 0, 79, 19), 70, 14},   // runs off the right edge
        {BRect(0, 0, 79, 19), 2, 40},    // baseline below the surface
        {BRect(0, 0, 79, 19), 2, -2},    // above it
        {BRect(5, 5, 5, 5), 0, 14},      // a single pixel
    };
    for (const Case &k : cases) {
        Canvas c(80, 20);
        c.draw("Wymjg… Àé", k.x, k.y, {0, 0, 0, 255}, k.clip);
        EXPECT_EQ(c.changed(), c.changed(k.clip)) << k.clip.left << "," << k.clip.top << " at " << k.x;
    }
    Canvas c(80, 20);
    c.draw("Wymjg", 0, 14, {0, 0, 0, 255}, BRect(10, 0, 29, 19));
    EXPECT_GT(c.changed(), 0);
}

TEST(Text, AccentsAndEllipsisHaveGlyphs) {
    // Accented letters draw more ink than their bare letters; the ellipsis
    // is one glyph of three dots, not a missing-glyph box.
    struct Case {
        const char *bare, *accented;
        BRect where;  // above the x-height, or below the baseline
    } cases[] = {{"A", "À", BRect(0, 0, 29, 5)},
                 {"e", "é", BRect(0, 0, 29, 7)},
                 {"c", "ç", BRect(0, 16, 29, 19)},
                 {"e", "ë", BRect(0, 0, 29, 7)}};
    for (const Case &k : cases) {
        Canvas a(30, 20), b(30, 20);
        a.draw(k.bare, 5, 15);
        b.draw(k.accented, 5, 15);
        EXPECT_GT(b.changed(k.where), a.changed(k.where)) << k.accented;
    }
    Canvas e(30, 20), box(30, 20);
    e.draw("\xE2\x80\xA6", 2, 14);
    box.draw("\xF4\x8F\xBF\xBD", 2, 14);  // a private-use code point, no glyph
    EXPECT_GT(e.changed(), 0);
    EXPECT_NE(e.px, box.px);
    EXPECT_EQ(e.changed(BRect(0, 0, 29, 9)), 0);  // the dots sit low, near the baseline
}

TEST(Text, MalformedUtf8IsSafe) {
    const char *bad[] = {"\xC3", "a\xE2\x80", "\xFF\xFEz", "\xF0\x9F\x98", "\xC0\xAF", "\xED\xA0\x80"};
    for (const char *s : bad) {
        Canvas c(60, 20);
        float w = c.draw(s, 2, 14);
        EXPECT_GE(w, 0);
        EXPECT_FLOAT_EQ(w, be_plain_font->StringWidth(s));
    }
}

TEST(Text, ThreadsDrawingAtOnceGetTheSamePixels) {
    const char *lines[] = {"Halcyra version 0.1.2", "Repertoire non trouvé", "Over…", "Hollandais"};
    std::vector<Canvas> expected;
    for (const char *l : lines) {
        expected.emplace_back(160, 20);
        expected.back().draw(l, 1, 14);
    }
    // Fresh sizes so that the threads also race on filling the cache.
    std::vector<std::thread> threads;
    std::vector<std::vector<Canvas>> got(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (const char *l : lines) {
                    Canvas c(160, 40);
                    draw_string(c.px.data(), c.w, c.all(), 1, 30, l, 13 + (round % 5), {0, 0, 0, 255});
                    Canvas d(160, 20);
                    d.draw(l, 1, 14);
                    got[t].push_back(std::move(d));
                }
        });
    for (auto &th : threads) th.join();
    for (auto &v : got)
        for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].px, expected[i % 4].px);
}
