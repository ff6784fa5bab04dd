// The 24-hour preview strip and its renderer, the "Bitmap Drawer".
#pragma once
#include <atomic>

#include <Bitmap.h>

extern BBitmap *PreviewRamp[4];

void create_preview_bitmaps();
int32 bitmapthread(void *data);

// Asking for a render, with bdsem already held by the caller (who may have
// changed the key colours under it): sets data_avail and wakes the drawer if
// it is idle.
void ask_for_render_locked();
// The same, taking and releasing bdsem itself.
void ask_for_render();

// Renders one pass into all four bitmaps.
void render_preview();

// Passes completed by the drawer since start (for tests and benchmarks).
extern std::atomic<int32> preview_passes;
