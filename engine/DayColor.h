// The blend of the day.
#pragma once
#include <GraphicsDefs.h>

// 2 pi / 86,400 and 2 pi / 338.
constexpr double kClockStep = 7.27220521664304e-05;
constexpr double kPreviewStep = 0.018589305642543155;

// The angle of a second of the day and of a preview column: the product in
// double precision, rounded to single.
float clock_angle(int32 seconds);
float preview_angle(int32 column);

// The colour of the day at the angle theta, from c0, c6, c12, c18.
rgb_color daycolor(float theta);
