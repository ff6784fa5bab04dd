// The 24-hour strip, rendered into all four depths at once, one column per
// 1/338 of the day, and the request flags that wake the "Bitmap Drawer".
#include "render/Preview.h"

#include <OS.h>

#include <ctime>
#include <optional>

#include "engine/DayColor.h"
#include "engine/Shared.h"
#include "engine/SunTimes.h"
#include "render/Depth.h"

BBitmap *PreviewRamp[4];

namespace {
constexpr int32 kColumns = 338;
constexpr int32 kRows = 15;

// The colour of each column. Without a place, column k is k/338 of the
// key colours' day. With one, column k is the local clock's k/338 of today
// (its hours stay the clock's), coloured as the desktop will be then: the
// strip shows the real length of the day.
void column_colours(rgb_color *colours) {
    const std::optional<SunPlace> place = sun_place();
    if (!place) {
        for (int32 k = 0; k < kColumns; k++) colours[k] = daycolor(preview_angle(k));
        return;
    }
    const time_t now = time(nullptr);
    struct tm today;
    const bool known = localtime_r(&now, &today) != nullptr;
    for (int32 k = 0; k < kColumns; k++) {
        const int32 clock = static_cast<int32>(static_cast<int64>(k) * 86400 / kColumns);
        int32 s = clock;
        if (known) {
            struct tm at = today;
            at.tm_hour = clock / 3600;
            at.tm_min = clock / 60 % 60;
            at.tm_sec = clock % 60;
            at.tm_isdst = -1;
            const time_t instant = mktime(&at);
            if (instant != static_cast<time_t>(-1)) s = mapped_day_seconds(instant, &*place);
            if (s < 0) s = clock;
        }
        colours[k] = daycolor(clock_angle(s));
    }
}
}  // namespace

void create_preview_bitmaps() {
    // BRect edges are inclusive, so a right edge of 337 gives 338 columns.
    for (int32 depth = 0; depth < 4; depth++)
        PreviewRamp[depth] = new BBitmap(BRect(0, 0, kColumns - 1, kRows - 1), kDepthSpace[depth], false, false);
}

void render_preview() {
    uint8 *bits[4];
    int32 stride[4];
    for (int32 d = 0; d < 4; d++) {
        bits[d] = static_cast<uint8 *>(PreviewRamp[d]->Bits());
        stride[d] = PreviewRamp[d]->BytesPerRow();
    }
    rgb_color colours[kColumns];
    column_colours(colours);
    for (int32 k = 0; k < kColumns; k++) {
        const rgb_color c = colours[k];
        for (int32 row = 0; row < kRows; row++) {
            {
                int32 b = ditherlevel(c.blue, 5);
                int32 g = ditherlevel(c.green, 5);
                int32 r = ditherlevel(c.red, 5);
                put_cmap8(bits[0] + row * stride[0], k, colorcube[36 * r + 6 * g + b]);
            }
            {
                int32 b = ditherlevel(c.blue, 31);
                int32 g = ditherlevel(c.green, 31);
                int32 r = ditherlevel(c.red, 31);
                put_word(bits[1] + row * stride[1], k, rgb15_word(r, g, b));
            }
            {
                int32 b = ditherlevel(c.blue, 31);
                int32 g = ditherlevel(c.green, 63);
                int32 r = ditherlevel(c.red, 31);
                put_word(bits[2] + row * stride[2], k, rgb16_word(r, g, b));
            }
            put_rgb32(bits[3] + row * stride[3], k, c.red, c.green, c.blue);
        }
    }
}

void ask_for_render_locked() {
    // The flag goes up before the wake, so the request is already there when blsem is released; a
    // running drawer gets only the flag.
    relaxed_store(data_avail, true);
    if (!relaxed_load(thr_running)) release_sem(blsem);
}

void ask_for_render() {
    // Semaphores do not nest: a caller already holding bdsem must use ask_for_render_locked, or it
    // would wait on itself.
    acquire_sem(bdsem);
    ask_for_render_locked();
    release_sem(bdsem);
}
