// BFont: a size over one of the kit's faces; the three system fonts.
#include "Font.h"

#include "interface/Text.h"

namespace {
constexpr float kDefaultSize = 11.0f;
}

BFont::BFont() : fSize(kDefaultSize) {}
// A null pointer gives the default size and face 0, so callers need not test for one.
BFont::BFont(const BFont *font) : fSize(font ? font->fSize : kDefaultSize), fFace(font ? font->fFace : 0) {}
BFont::BFont(const BFont &font) = default;
BFont &BFont::operator=(const BFont &font) = default;

void BFont::SetSize(float size) {
    // A size outside the range (0, 1000], or one that is not a number, leaves the old size in
    // place: SetSize(0) on a 12 point font keeps 12.
    if (size > 0 && size <= 1000) fSize = size;
}

float BFont::Size() const { return fSize; }

float BFont::StringWidth(const char *utf8) const { return StringWidth(utf8, -1); }

float BFont::StringWidth(const char *utf8, int32 length) const {
    return platform::text::string_width(static_cast<platform::text::Face>(fFace), utf8, length, fSize);
}

void BFont::GetHeight(font_height *height) const {
    if (!height) return;
    platform::text::font_height(static_cast<platform::text::Face>(fFace), fSize, &height->ascent, &height->descent,
                                &height->leading);
}

// Builds a font of the default size with a chosen face. SetSize does not touch the face, and
// copies carry it along.
struct FontAccess {
    static BFont make(uint8 face) {
        BFont f;
        f.fFace = face;
        return f;
    }
};

namespace {
const BFont kPlain = FontAccess::make(0);
const BFont kBold = FontAccess::make(1);
const BFont kFixed = FontAccess::make(2);
}  // namespace

// These point at static objects, so a holder must not delete them.
const BFont *be_plain_font = &kPlain;
const BFont *be_bold_font = &kBold;
const BFont *be_fixed_font = &kFixed;
