// BScreen: the main screen of the display.
//
// ColorSpace follows the display's default visual (depth 8 -> B_CMAP8,
// 15 -> B_RGB15, 16 -> B_RGB16, else B_RGB32). The desktop colour goes
// through the desktop back end chosen once at start. IndexForColor gives the
// nearest entry of the system colour map.
#pragma once
#include "GraphicsDefs.h"
#include "OS.h"
#include "Rect.h"

class BWindow;

class BScreen {
public:
    explicit BScreen(screen_id id = B_MAIN_SCREEN_ID);
    explicit BScreen(BWindow *window);
    ~BScreen();

    status_t InitCheck() const;  // B_ERROR when no display is open
    color_space ColorSpace();
    BRect Frame();

    rgb_color DesktopColor();
    // makeDefault false: for now, not as the workspace's lasting default.
    void SetDesktopColor(rgb_color color, bool makeDefault = true);

    // Beyond the Be API: being told when someone else may have changed the
    // desktop colour. sem is released whenever that may be so (one release
    // stands for any number of changes until it is acquired); a negative id
    // stops it. IsDesktopColorWatched says whether such changes are told
    // now; when not (the desktop cannot tell of them, or its last read or
    // write failed), the caller must look at the desktop again on its own.
    void WatchDesktopColor(sem_id sem);
    bool IsDesktopColorWatched();

    uint8 IndexForColor(rgb_color color);
    uint8 IndexForColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
    rgb_color ColorForIndex(uint8 index);
    const color_map *ColorMap();

private:
    bool fValid;
};
