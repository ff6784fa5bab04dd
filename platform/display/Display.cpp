#include <cstdio>
#include <cstdlib>

#include "Application.h"
#include "display/Presenter.h"
#include "display/x11/X11Presenter.h"

namespace platform {

namespace {
std::unique_ptr<Presenter> gPresenter;
}

Presenter *presenter() { return gPresenter.get(); }

BRect screen_frame() { return gPresenter ? gPresenter->Frame() : BRect(0, 0, 1023, 767); }

void install_presenter(std::unique_ptr<Presenter> p) { gPresenter = std::move(p); }

void open_display_or_exit(const char *programName) {
    if (gPresenter) return;
    const char *name = std::getenv("DISPLAY");
    Result<std::unique_ptr<X11Presenter>> opened = X11Presenter::Open(name);
    if (!opened) {
        std::fprintf(stderr, "%s: cannot open display %s: %s\n", programName ? programName : "halcyra",
                     name && *name ? name : "(DISPLAY is not set)", opened.Reason().c_str());
        // Without the static destructors: an attempt given up on may still be
        // inside Xlib on a thread of its own. Nothing is open yet to save.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::unique_ptr<X11Presenter> x11 = opened.Take();
    x11->SetInputSink(post_input_to_window);
    // The X server went away: quit the normal way, so the settings are saved.
    x11->SetConnectionLostHandler(post_quit_to_application);
    gPresenter = std::move(x11);
}

void close_display() {
    if (gPresenter) gPresenter->Shutdown();
}

void post_quit_to_application() {
    // Refused only when the application is quitting already.
    if (be_app) (void)be_app->PostMessage(B_QUIT_REQUESTED);
}

}  // namespace platform
