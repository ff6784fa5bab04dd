// Text rasterising: FreeType glyphs found through fontconfig, cached per
// face, size and glyph, blended over the pixels below in the given colour.
//
// Every FreeType call runs under one mutex (an FT_Face is not safe to share
// between threads). Cached glyphs are never changed or freed once made, so a
// drawing thread looks its glyphs up under the mutex and blends them after
// letting it go; several window threads draw at once.
#include "interface/Text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H
#include <fontconfig/fontconfig.h>

#include <strings.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Report.h"
#include "Result.h"

namespace platform::text {
namespace {

struct Glyph {
    int32 left = 0;  // bitmap offset from the pen, pixels
    int32 top = 0;   // rows above the baseline
    int32 width = 0;
    int32 rows = 0;
    FT_Pos advance = 0;           // 26.6
    std::vector<uint8> coverage;  // width * rows
};

struct FaceSlot {
    FT_Face face = nullptr;
    bool tried = false;
    FT_F26Dot6 size = 0;  // size currently set on the face, 26.6
    std::unordered_map<uint32, FT_UInt> charIndex;
};

struct Engine {
    std::mutex mutex;
    FT_Library library = nullptr;
    bool libraryTried = false;
    FaceSlot faces[3];
    // Key: face (2 bits), size in 26.6 (22 bits), glyph index (32 bits).
    std::unordered_map<uint64, std::unique_ptr<Glyph>> glyphs;
};

Engine &engine() {
    static Engine *e = new Engine;  // lives as long as the process; drawing may run until exit
    return *e;
}

// Finds the file of a fontconfig pattern; wanted is the family that counts
// as a match (fontconfig always answers with something).
bool match_font(const char *pattern, const char *wanted, std::string *file, int *index) {
    FcPattern *pat = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern));
    if (!pat) return false;
    if (!FcConfigSubstitute(nullptr, pat, FcMatchPattern)) {  // out of memory
        FcPatternDestroy(pat);
        return false;
    }
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return false;
    bool ok = false;
    FcChar8 *family = nullptr;
    FcChar8 *path = nullptr;
    int idx = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
        bool familyOk = wanted == nullptr;
        for (int n = 0; !familyOk && FcPatternGetString(match, FC_FAMILY, n, &family) == FcResultMatch; ++n)
            familyOk = strcasecmp(reinterpret_cast<const char *>(family), wanted) == 0;
        if (familyOk) {
            FcPatternGetInteger(match, FC_INDEX, 0, &idx);
            *file = reinterpret_cast<const char *>(path);
            *index = idx;
            ok = true;
        }
    }
    FcPatternDestroy(match);
    return ok;
}

// FreeType, with the hinting the panels are drawn with, or why it cannot
// start.
Result<FT_Library> start_freetype() {
    FT_Library library = nullptr;
    if (FT_Error err = FT_Init_FreeType(&library); err != 0)
        return Failure{"cannot start FreeType (error " + std::to_string(err) + ")"};
    // The full bytecode interpreter fits DejaVu's stems to whole pixels:
    // crisp panel text at 11 px.
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    if (FT_Error err = FT_Property_Set(library, "truetype", "interpreter-version", &version); err != 0)
        report_trouble("FreeType keeps its own hinting (error %d): text may look softer", err);
    return library;
}

// The font file of a face, found through fontconfig and opened, or why
// there is none.
Result<FT_Face> load_face(FT_Library library, Face which) {
    static const char *const primary[3][2] = {
        {"DejaVu Sans:style=Book", "DejaVu Sans"},
        {"DejaVu Sans:style=Bold", "DejaVu Sans"},
        {"DejaVu Sans Mono:style=Book", "DejaVu Sans Mono"},
    };
    static const char *const fallback[3] = {"sans-serif", "sans-serif:bold", "monospace"};
    std::string file;
    int index = 0;
    int i = static_cast<int>(which);
    if (!match_font(primary[i][0], primary[i][1], &file, &index) && !match_font(fallback[i], nullptr, &file, &index))
        return Failure{std::string("no font found for \"") + primary[i][0] + "\""};
    FT_Face face = nullptr;
    if (FT_Error err = FT_New_Face(library, file.c_str(), index, &face); err != 0)
        return Failure{"cannot open font " + file + " (FreeType error " + std::to_string(err) + ")"};
    if (FT_Error err = FT_Select_Charmap(face, FT_ENCODING_UNICODE); err != 0)
        report_trouble("font %s has no Unicode character map (FreeType error %d)", file.c_str(), err);
    return face;
}

// Called with the mutex held: the face's slot, or NULL when it has no font.
// FreeType and each face are set up at their first use, and what fails is
// reported then, once.
FaceSlot *open_face(Engine &e, Face which) {
    FaceSlot &slot = e.faces[static_cast<int>(which)];
    if (slot.tried) return slot.face ? &slot : nullptr;
    slot.tried = true;
    if (!e.libraryTried) {
        e.libraryTried = true;
        Result<FT_Library> library = start_freetype();
        if (!library) report_trouble("%s: no text will be drawn", library.Reason().c_str());
        e.library = library.Take();
        if (!FcInit()) report_trouble("cannot read the fontconfig configuration: fonts may not be found");
    }
    if (!e.library) return nullptr;
    Result<FT_Face> face = load_face(e.library, which);
    if (!face) report_trouble("%s: its text will not be drawn", face.Reason().c_str());
    slot.face = face.Take();
    return slot.face ? &slot : nullptr;
}

FT_F26Dot6 to_26_6(float size) {
    if (!(size > 0)) return 0;
    if (size > 1000) size = 1000;
    return static_cast<FT_F26Dot6>(std::lround(size * 64.0f));
}

// Called with the mutex held.
bool set_size(FaceSlot &slot, FT_F26Dot6 size) {
    if (size <= 0) return false;
    if (slot.size == size) return true;
    if (FT_Set_Char_Size(slot.face, 0, size, 72, 72) != 0) return false;
    slot.size = size;
    return true;
}

// Decodes the next code point of a UTF-8 string; malformed bytes give
// U+FFFD and advance by one. Never reads past end.
uint32 next_code_point(const unsigned char *&p, const unsigned char *end) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int extra;
    uint32 cp;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
    } else {
        return 0xFFFD;
    }
    if (end - p < extra) return 0xFFFD;
    for (int i = 0; i < extra; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    for (int i = 0; i < extra; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    static const uint32 minimum[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    p += extra;
    return cp;
}

// Called with the mutex held; the face's size already set.
const Glyph *glyph_for(Engine &e, Face which, FaceSlot &slot, FT_UInt index) {
    uint64 key = (static_cast<uint64>(which) << 54) | (static_cast<uint64>(slot.size & 0x3FFFFF) << 32) | index;
    auto it = e.glyphs.find(key);
    if (it != e.glyphs.end()) return it->second.get();
    auto g = std::make_unique<Glyph>();
    if (FT_Load_Glyph(slot.face, index, FT_LOAD_DEFAULT) == 0) {
        FT_GlyphSlot gs = slot.face->glyph;
        g->advance = gs->advance.x;
        if (FT_Render_Glyph(gs, FT_RENDER_MODE_NORMAL) == 0 && gs->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const FT_Bitmap &bm = gs->bitmap;
            g->left = gs->bitmap_left;
            g->top = gs->bitmap_top;
            g->width = static_cast<int32>(bm.width);
            g->rows = static_cast<int32>(bm.rows);
            g->coverage.resize(static_cast<size_t>(g->width) * g->rows);
            for (int32 r = 0; r < g->rows; ++r) {
                const unsigned char *src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
                std::memcpy(g->coverage.data() + static_cast<size_t>(r) * g->width, src, g->width);
            }
        }
    }
    const Glyph *result = g.get();
    e.glyphs.emplace(key, std::move(g));
    return result;
}

FT_UInt char_index(FaceSlot &slot, uint32 cp) {
    auto it = slot.charIndex.find(cp);
    if (it != slot.charIndex.end()) return it->second;
    FT_UInt index = FT_Get_Char_Index(slot.face, cp);
    slot.charIndex.emplace(cp, index);
    return index;
}

struct Placed {
    const Glyph *glyph;
    FT_Pos x;  // pen position of the glyph, 26.6, from the start
};

// Lays a string out; returns the total advance in 26.6. Glyphs are appended
// to out when it is not NULL.
FT_Pos layout(Face which, const char *utf8, size_t length, float size, std::vector<Placed> *out) {
    if (!utf8 || length == 0) return 0;
    Engine &e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    FaceSlot *slot = open_face(e, which);
    if (!slot || !set_size(*slot, to_26_6(size))) return 0;
    bool kerning = FT_HAS_KERNING(slot->face);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
    const unsigned char *end = p + length;
    FT_Pos pen = 0;
    FT_UInt previous = 0;
    while (p < end) {
        uint32 cp = next_code_point(p, end);
        FT_UInt index = char_index(*slot, cp);
        if (kerning && previous && index) {
            FT_Vector delta;
            if (FT_Get_Kerning(slot->face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
        }
        const Glyph *g = glyph_for(e, which, *slot, index);
        if (out) out->push_back({g, pen});
        pen += g->advance;
        previous = index;
    }
    return pen;
}

inline uint32 blend(uint32 dst, uint32 r, uint32 g, uint32 b, uint32 a) {
    uint32 dr = (dst >> 16) & 0xFF, dg = (dst >> 8) & 0xFF, db = dst & 0xFF;
    // dst + (src - dst) * a / 255, rounded.
    auto mix = [a](uint32 d, uint32 s) -> uint32 {
        int32 v = static_cast<int32>(d) * 255 + (static_cast<int32>(s) - static_cast<int32>(d)) * static_cast<int32>(a);
        return static_cast<uint32>((v + 127) / 255);
    };
    return 0xFF000000u | (mix(dr, r) << 16) | (mix(dg, g) << 8) | mix(db, b);
}

}  // namespace

bool face_available(Face face) {
    Engine &e = engine();
    std::lock_guard<std::mutex> lock(e.mutex);
    return open_face(e, face) != nullptr;
}

float string_width(Face face, const char *utf8, int32 length, float size) {
    if (!utf8) return 0;
    size_t n = length < 0 ? std::strlen(utf8) : strnlen(utf8, static_cast<size_t>(length));
    return static_cast<float>(layout(face, utf8, n, size, nullptr)) / 64.0f;
}

float string_width(const char *utf8, int32 length, float size) { return string_width(Face::Plain, utf8, length, size); }

void font_height(Face which, float size, float *ascent, float *descent, float *leading) {
    float a = 0, d = 0, l = 0;
    {
        Engine &e = engine();
        std::lock_guard<std::mutex> lock(e.mutex);
        FaceSlot *slot = open_face(e, which);
        if (slot && size > 0 && slot->face->units_per_EM > 0) {
            float scale = size / static_cast<float>(slot->face->units_per_EM);
            a = slot->face->ascender * scale;
            d = -slot->face->descender * scale;
            l = slot->face->height * scale - a - d;
            if (l < 0) l = 0;
        }
    }
    if (ascent) *ascent = a;
    if (descent) *descent = d;
    if (leading) *leading = l;
}

float draw_string(Face face, uint32 *pixels, int32 stride, BRect clip, float x, float y, const char *utf8, float size,
                  rgb_color color) {
    if (!utf8) return 0;
    std::vector<Placed> placed;
    placed.reserve(32);
    FT_Pos advance = layout(face, utf8, std::strlen(utf8), size, &placed);
    if (!pixels || stride <= 0 || !clip.IsValid()) return static_cast<float>(advance) / 64.0f;

    const int32 cl = static_cast<int32>(std::ceil(clip.left));
    const int32 ct = static_cast<int32>(std::ceil(clip.top));
    const int32 cr = static_cast<int32>(std::floor(clip.right));
    const int32 cb = static_cast<int32>(std::floor(clip.bottom));
    const int32 baseline = static_cast<int32>(std::lround(y));
    const FT_Pos origin = static_cast<FT_Pos>(std::lround(x * 64.0f));
    const uint32 r = color.red, g = color.green, b = color.blue;

    for (const Placed &pg : placed) {
        const Glyph *gl = pg.glyph;
        if (gl->width == 0 || gl->rows == 0) continue;
        const int32 gx = static_cast<int32>((origin + pg.x + 32) >> 6) + gl->left;
        const int32 gy = baseline - gl->top;
        const int32 x0 = std::max(gx, cl), x1 = std::min(gx + gl->width - 1, cr);
        const int32 y0 = std::max(gy, ct), y1 = std::min(gy + gl->rows - 1, cb);
        for (int32 py = y0; py <= y1; ++py) {
            const uint8 *cov = gl->coverage.data() + static_cast<size_t>(py - gy) * gl->width;
            uint32 *row = pixels + static_cast<ptrdiff_t>(py) * stride;
            for (int32 px = x0; px <= x1; ++px) {
                uint32 a = cov[px - gx];
                if (a == 0) continue;
                row[px] = a == 255 ? (0xFF000000u | (r << 16) | (g << 8) | b) : blend(row[px], r, g, b, a);
            }
        }
    }
    return static_cast<float>(advance) / 64.0f;
}

float draw_string(uint32 *pixels, int32 stride, BRect clip, float x, float y, const char *utf8, float size,
                  rgb_color color) {
    return draw_string(Face::Plain, pixels, stride, clip, x, y, utf8, size, color);
}

}  // namespace platform::text

#if defined(__SANITIZE_ADDRESS__)
// fontconfig loses a few bytes while it parses its configuration files, once
// per process; LeakSanitizer is told so that it reports only our own leaks.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
