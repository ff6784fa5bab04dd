// The "Bitmap Drawer" thread: renders the preview strip whenever asked and
// shows it in the window.
#pragma once
#include <atomic>

#include <OS.h>

int32 bitmapthread(void *data);

// Passes completed by the drawer since start (for tests and benchmarks).
extern std::atomic<int32> preview_passes;
