// Looking into a running SHMainWindow from a test: its sliders and sliding
// container, found in the view tree in the order they were built; and a
// fixture that builds the window and closes it after each test.
#pragma once
#include <map>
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

#include "app/SHApplication.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "render/ColorRamp.h"
#include "render/Preview.h"
#include "support/Headless.h"
#include "ui/SHColorControl.h"
#include "ui/SHMainWindow.h"
#include "ui/Strings.h"

namespace probe {

// The sliders of the panel of n colours, written out.
inline std::vector<int32> panel_range(int32 n) {
    switch (n) {
        case 2: return {0, 1, 2, 3, 4, 5};
        case 3: return {6, 7, 8, 9, 10, 11, 12, 13, 14};
        case 4: return {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
        default: return {};
    }
}

// The six semaphores as start-up creates them, once per process (no
// worker threads run in these tests, so releases just add up).
inline void create_program_semaphores() {
    if (mpsem < 0) create_semaphores();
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
        for (BMenuItem *&item : langitem.menuitem) item = nullptr;
        langitem.langmenu = nullptr;
    }
}

inline void collect_sliders(BView *view, std::vector<SHColorControl *> *out) {
    for (int32 i = 0; i < view->CountChildren(); i++) {
        BView *child = view->ChildAt(i);
        if (auto *s = dynamic_cast<SHColorControl *>(child)) out->push_back(s);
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
                if (top->ChildAt(k)->Frame() == BRect(0, 39, 1115, 226)) fSlideView = top->ChildAt(k);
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
        for (int32 i = 0; i < CountSliders(); i++) v.push_back(Value(i));
        return v;
    }
    std::vector<int32> EnabledSliders() {
        std::vector<int32> r;
        fWindow->Lock();
        for (int32 i = 0; i < CountSliders(); i++)
            if (fSliders[i]->IsEnabled()) r.push_back(i);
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
    // The sliders whose values differ between two readings of Values(), with
    // their values in the second.
    static std::map<int32, int32> Changed(const std::vector<int32> &before, const std::vector<int32> &after) {
        std::map<int32, int32> changed;
        for (size_t i = 0; i < after.size(); i++)
            if (i >= before.size() || before[i] != after[i]) changed[(int32)i] = after[i];
        return changed;
    }

private:
    BWindow *fWindow;
    std::vector<SHColorControl *> fSliders;
    BView *fSlideView = nullptr;
};

// The program's semaphores, and the main window a test builds (Show), closed
// again (Close) at the end of every test.
class MainWindowFixture : public halcyra_test::HeadlessTest {
protected:
    void SetUp() override {
        HeadlessTest::SetUp();
        create_program_semaphores();
    }
    void TearDown() override {
        Close();
        HeadlessTest::TearDown();
    }
    // A new main window from the globals as they are, once it has drawn.
    void Show() {
        window = new SHMainWindow();
        probe = std::make_unique<MainWindowProbe>(window);
        ASSERT_TRUE(probe->Drain());
    }
    void Close() {
        probe.reset();
        if (window) {
            window->Lock();
            window->Quit();
            free_window_globals();
        }
        window = nullptr;
    }
    SHMainWindow *window = nullptr;
    std::unique_ptr<MainWindowProbe> probe;
};

}  // namespace probe
