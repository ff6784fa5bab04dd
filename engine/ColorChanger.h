// The "Color Changer" thread: keeps the desktop at the colour of the day.
#pragma once
#include <OS.h>

int32 shthread(void *data);
