#include "app/Launch.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Report.h"
#include "display/Presenter.h"
#include "storage/Resources.h"
#include "x11/Names.h"

namespace platform {

void enforce_launch_flags(const char *signature) {
    const uint32 launch = application_flags() & B_LAUNCH_MASK;
    if (launch != B_SINGLE_LAUNCH && launch != B_EXCLUSIVE_LAUNCH) return;
    Presenter *p = presenter();
    if (!p) return;
    const std::string name = program_display_name(program_invocation_short_name);
    switch (p->ClaimInstance(signature ? signature : "")) {
        case Presenter::InstanceClaim::Claimed: return;
        case Presenter::InstanceClaim::HeldElsewhere:
            std::printf("%s is already running on this display\n", name.c_str());
            std::fflush(stdout);
            close_display();
            std::exit(0);
        case Presenter::InstanceClaim::Failed:
            report_trouble("cannot tell whether %s is already running on this display; starting anyway", name.c_str());
            return;
    }
}

}  // namespace platform
