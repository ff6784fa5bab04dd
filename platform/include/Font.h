// BFont: DejaVu Sans (or the fontconfig sans-serif match), antialiased.
#pragma once
#include "SupportDefs.h"

struct font_height {
    float ascent;
    float descent;
    float leading;
};

class BFont {
public:
    BFont();
    BFont(const BFont *font);
    BFont(const BFont &font);
    BFont &operator=(const BFont &font);

    void SetSize(float size);
    float Size() const;
    float StringWidth(const char *utf8) const;
    float StringWidth(const char *utf8, int32 length) const;
    void GetHeight(font_height *height) const;

private:
    friend struct FontAccess;
    float fSize;
    uint8 fFace = 0;  // 0 plain (DejaVu Sans), 1 bold, 2 fixed (DejaVu Sans Mono)
};

extern const BFont *be_plain_font;
extern const BFont *be_bold_font;
extern const BFont *be_fixed_font;
