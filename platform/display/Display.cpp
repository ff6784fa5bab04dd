#include <cstdio>
#include <cstdlib>

#include "Application.h"
#include "display/Presenter.h"

namespace platform {

namespace {
std::unique_ptr<Presenter> gPresenter;
}

Presenter *presenter() { return gPresenter.get(); }

void install_presenter(std::unique_ptr<Presenter> p) { gPresenter = std::move(p); }

void open_display_or_exit(const char *programName) {
    if (gPresenter) return;
    // The X11 presenter is opened here once it exists.
    std::fprintf(stderr, "%s: cannot open display\n", programName ? programName : "halcyra");
    std::exit(1);
}

void close_display() {
    if (gPresenter) gPresenter->Shutdown();
}

void post_quit_to_application() {
    if (be_app) be_app->PostMessage(B_QUIT_REQUESTED);
}

}  // namespace platform
