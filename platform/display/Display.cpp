#include <cstdlib>
#include <string>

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

Result<void> open_display() {
    if (gPresenter) return {};
    const char *name = std::getenv("DISPLAY");
    Result<std::unique_ptr<X11Presenter>> opened = X11Presenter::Open(name);
    if (!opened)
        return Failure{std::string("cannot open display ") + (name && *name ? name : "(DISPLAY is not set)") + ": " +
                       opened.Reason()};
    std::unique_ptr<X11Presenter> x11 = opened.Take();
    x11->SetInputSink(post_input_to_window);
    // The X server went away: quit the normal way, so the settings are saved.
    x11->SetConnectionLostHandler(post_quit_to_application);
    gPresenter = std::move(x11);
    return {};
}

void close_display() {
    if (gPresenter) gPresenter->Shutdown();
}

void post_quit_to_application() {
    // Refused only when the application is quitting already.
    if (be_app) (void)be_app->PostMessage(B_QUIT_REQUESTED);
}

}  // namespace platform
