/*
 * Shares one definition of each drawing colour, all with alpha 0.
 */
#pragma once
#include <GraphicsDefs.h>

extern const rgb_color black;
extern const rgb_color white;
extern const rgb_color light_gray;
extern const rgb_color medium_gray;
extern const rgb_color dark_gray;
