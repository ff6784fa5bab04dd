// The "Bitmap Drawer": waits on blsem, renders one pass of the preview into
// all four depths, and holding bpsem has the preview view redraw it; it goes
// round again while data_avail was set during the pass.
#include "threads/BitmapDrawer.h"

#include <Window.h>

#include "engine/Shared.h"
#include "render/Depth.h"
#include "render/Preview.h"
#include "ui/SHPreview.h"

std::atomic<int32> preview_passes{0};

int32 bitmapthread(void *) {
    fill_colorcube();
    for (;;) {
        acquire_sem(blsem);
        acquire_sem(bdsem);
        do {
            relaxed_store(data_avail, false);
            relaxed_store(thr_running, true);
            release_sem(bdsem);

            render_preview();

            acquire_sem(bpsem);
            SHPreview *view = preview;
            if (view != nullptr) {
                BWindow *window = view->Window();
                window->Lock();
                view->Invalidate();
                view->Sync();
                window->Unlock();
            }
            release_sem(bpsem);
            preview_passes.fetch_add(1);

            acquire_sem(bdsem);
        } while (relaxed_load(data_avail));
        relaxed_store(thr_running, false);
        release_sem(bdsem);
    }
    return 0;
}
