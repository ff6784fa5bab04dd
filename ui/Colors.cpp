// The named drawing colours shared by the window, the sliders and the
// desktop miniature. light_gray has the same value as white.
#include "ui/Colors.h"

const rgb_color black = {0, 0, 0, 0};
const rgb_color white = {255, 255, 255, 0};
const rgb_color light_gray = {255, 255, 255, 0};
const rgb_color medium_gray = {224, 224, 224, 0};
const rgb_color dark_gray = {112, 112, 112, 0};
