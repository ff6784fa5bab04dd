// The gradients behind the sliders: [channel][depth].
#pragma once
#include <Bitmap.h>

extern BBitmap *ColorRamp[3][4];

void create_color_ramps();
void fill_color_ramps();
