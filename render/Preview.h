// The 24-hour preview strip: its bitmaps, one rendering pass, and the
// requests for a pass that the "Bitmap Drawer" (threads/) answers.
#pragma once
#include <Bitmap.h>

extern BBitmap *PreviewRamp[4];

void create_preview_bitmaps();

// Asking for a render, with bdsem already held by the caller (who may have
// changed the key colours under it): sets data_avail and wakes the drawer if
// it is idle.
void ask_for_render_locked();
// The same, taking and releasing bdsem itself.
void ask_for_render();

// Renders one pass into all four bitmaps.
void render_preview();
