#include <cstdlib>
#include <string>

#include "display/Presenter.h"
#include "display/x11/X11Presenter.h"

namespace platform {

namespace {
std::unique_ptr<Presenter> gPresenter;
}

Presenter *presenter() { return gPresenter.get(); }

BRect screen_frame() { return gPresenter ? gPresenter->Frame() : BRect(0, 0, 1023, 767); }

void install_presenter(std::unique_ptr<Presenter> p) { gPresenter = std::move(p); }

Result<void> open_display(PresenterHooks hooks) {
    if (gPresenter) return {};
    const char *name = std::getenv("DISPLAY");
    Result<std::unique_ptr<X11Presenter>> opened = X11Presenter::Open(name, std::move(hooks));
    if (!opened)
        return Failure{std::string("cannot open display ") + (name && *name ? name : "(DISPLAY is not set)") + ": " +
                       opened.Reason()};
    gPresenter = opened.Take();
    return {};
}

void close_display() {
    if (gPresenter) gPresenter->Shutdown();
}

}  // namespace platform
