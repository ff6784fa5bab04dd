// Text rasterising for the interface kit (FreeType + fontconfig).
#pragma once
#include "GraphicsDefs.h"
#include "Rect.h"

namespace platform::text {

// Width in pixels of a UTF-8 string at the size (advance sum, with kerning).
float string_width(const char *utf8, int32 length, float size);

// Draws a UTF-8 string with the left end of its baseline at (x, y) in
// surface coordinates, antialiased over the pixels already there, in the
// colour, touching only pixels inside clip (surface coordinates, both edges
// inclusive, already within the surface). pixels is 0xFFRRGGBB with stride
// in pixels. Returns the advance.
float draw_string(uint32 *pixels, int32 stride, BRect clip, float x, float y, const char *utf8, float size,
                  rgb_color color);

// The faces behind be_plain_font, be_bold_font and be_fixed_font. The
// calls above use the plain face; these take the face explicitly.
enum class Face { Plain = 0, Bold = 1, Fixed = 2 };
float string_width(Face face, const char *utf8, int32 length, float size);
void font_height(Face face, float size, float *ascent, float *descent, float *leading);
float draw_string(Face face, uint32 *pixels, int32 stride, BRect clip, float x, float y, const char *utf8, float size,
                  rgb_color color);
// True when a font file was found and opened for the face.
bool face_available(Face face);

}  // namespace platform::text
