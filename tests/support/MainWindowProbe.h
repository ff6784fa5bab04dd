// Looking into a running SHMainWindow from a test: its sliders and sliding
// container, found in the view tree in the order they were built.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include <Handler.h>
#include <Looper.h>
#include <OS.h>
#include <View.h>
#include <Window.h>

#include "interface/WindowPrivate.h"

#include <Bitmap.h>
#include <Menu.h>
#include <MenuItem.h>

#include "ui/Strings.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "render/ColorRamp.h"
#include "render/Preview.h"
#include "ui/SHColorControl.h"

namespace probe {

// Sliders lo to hi - 1 belong to the panel of n colours.
inline std::vector<int32> panel_range(int32 n) {
    int32 lo = ((n + 1) * (3 * n - 6)) / 2, hi = ((n - 1) * (3 * n + 6)) / 2;
    std::vector<int32> r;
    for (int32 i = lo; i < hi; i++)
        r.push_back(i);
    return r;
}

// The key colour slider i shows (group i / 3).
inline const rgb_color &slider_key(int32 i) {
    static const rgb_color *const keys[9] = {&c0, &c12, &c0, &c6, &c12, &c0, &c6, &c12, &c18};
    return *keys[i / 3];
}

// The five semaphores as start-up creates them, once per process (no
// worker threads run in these tests, so releases just add up).
inline void create_program_semaphores() {
    if (mpsem >= 0)
        return;
    ccsem = create_sem(0, "Color Changer sem");
    mpsem = create_sem(1, "Mouse Poller sem");
    bdsem = create_sem(1, "Bitmap Data access");
    blsem = create_sem(0, "Bitmap thread locker");
    bpsem = create_sem(1, "Bitmap lock protector");
}

// The program builds its bitmaps and its pop-up menu once and keeps them for
// the whole run; a test that builds window after window frees the previous
// set once its window is gone (no worker thread runs here to use them).
inline void free_window_globals() {
    for (auto &channel : ColorRamp)
        for (BBitmap *&b : channel) {
            delete b;
            b = nullptr;
        }
    for (BBitmap *&b : PreviewRamp) {
        delete b;
        b = nullptr;
    }
    if (langitem.menuitem[0]) {
        delete langitem.menuitem[0]->Menu();
        for (BMenuItem *&item : langitem.menuitem)
            item = nullptr;
        langitem.langmenu = nullptr;
    }
}

inline void collect_sliders(BView *view, std::vector<SHColorControl *> *out) {
    for (int32 i = 0; i < view->CountChildren(); i++) {
        BView *child = view->ChildAt(i);
        if (auto *s = dynamic_cast<SHColorControl *>(child))
            out->push_back(s);
        collect_sliders(child, out);
    }
}

class MainWindowProbe {
public:
    explicit MainWindowProbe(BWindow *window) : fWindow(window) {
        fWindow->Lock();
        for (int32 i = 0; i < fWindow->CountChildren(); i++) {
            BView *top = fWindow->ChildAt(i);
            collect_sliders(top, &fSliders);
            for (int32 k = 0; k < top->CountChildren(); k++)
                if (top->ChildAt(k)->Frame() == BRect(0, 39, 1115, 226))
                    fSlideView = top->ChildAt(k);
        }
        fWindow->Unlock();
    }
    // True once everything posted to the window before this call has been
    // handled and drawn; false when the window's thread stays blocked.
    bool Drain(bigtime_t timeout = 5000000) { return platform::wait_for_window(fWindow, timeout); }

    int32 CountSliders() const { return (int32)fSliders.size(); }
    SHColorControl *Slider(int32 i) const { return fSliders.at(i); }
    BView *SlideView() const { return fSlideView; }

    int32 Value(int32 i) {
        fWindow->Lock();
        int32 v = fSliders.at(i)->Value();
        fWindow->Unlock();
        return v;
    }
    std::vector<int32> Values() {
        std::vector<int32> v;
        for (int32 i = 0; i < CountSliders(); i++)
            v.push_back(Value(i));
        return v;
    }
    std::vector<int32> EnabledSliders() {
        std::vector<int32> r;
        fWindow->Lock();
        for (int32 i = 0; i < CountSliders(); i++)
            if (fSliders[i]->IsEnabled())
                r.push_back(i);
        fWindow->Unlock();
        return r;
    }
    float ScrollX() {
        fWindow->Lock();
        float x = fSlideView ? fSlideView->Bounds().left : -1;
        fWindow->Unlock();
        return x;
    }
    static int32 SemCount(sem_id sem) {
        int32 n = -1;
        get_sem_count(sem, &n);
        return n;
    }
    // "slider i shows v, key colour has k" for every slider that does not
    // show the component of its group's key colour.
    std::vector<std::string> SlidersNotShowingKeyColours() {
        std::vector<std::string> wrong;
        for (int32 i = 0; i < CountSliders(); i++) {
            int32 want = component(slider_key(i), i % 3);
            int32 got = Value(i);
            if (got != want)
                wrong.push_back("slider " + std::to_string(i) + " shows " + std::to_string(got) +
                                ", key colour has " + std::to_string(want));
        }
        return wrong;
    }

private:
    BWindow *fWindow;
    std::vector<SHColorControl *> fSliders;
    BView *fSlideView = nullptr;
};

}  // namespace probe
