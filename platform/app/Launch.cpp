/*
 * Decides at startup whether an application runs or gives way to an instance that already holds
 * the display. The hidden flag is shared: set_hidden_launch stores it and enforce_launch_flags
 * reads it once, so it has to be set before that call to count. In that call it settles two
 * things, whether an existing holder is asked forward and whether the windows of a launch that
 * runs are held back.
 */
#include "app/Launch.h"

#include <atomic>
#include <cstdio>

#include "Application.h"
#include "Report.h"
#include "Result.h"
#include "display/Presenter.h"
#include "storage/Resources.h"
#include "x11/Names.h"

namespace {
std::atomic<bool> gHiddenLaunch{false};
}  // namespace

void set_hidden_launch(bool hidden) { gHiddenLaunch.store(hidden); }

bool is_hidden_launch() { return gHiddenLaunch.load(); }

void activate_application() {
    if (platform::Presenter *p = platform::presenter()) p->ActivateFront();
}

namespace platform {

bool hidden_launch() { return gHiddenLaunch.load(); }

LaunchOutcome enforce_launch_flags(const char *signature) {
    Presenter *p = presenter();
    // Without a presenter there is no display to claim a name on and no window to hold, so the
    // launch simply runs.
    if (!p) return LaunchOutcome::Run;
    const bool hidden = hidden_launch();
    const uint32 launch = application_flags() & B_LAUNCH_MASK;
    if (launch == B_SINGLE_LAUNCH || launch == B_EXCLUSIVE_LAUNCH) {
        using Held = Presenter::InstanceClaim::Held;
        const std::string name = program_display_name(program_invocation_short_name);
        Result<Presenter::InstanceClaim> claim = p->ClaimInstance(signature ? signature : "", !hidden);
        if (!claim) {
            // A claim that failed says nothing about another instance, so control falls through
            // and the launch runs, still holding its windows when hidden.
            report_trouble("cannot tell whether %s is already running on this display: %s; starting anyway",
                           name.c_str(), claim.Reason().c_str());
        } else if (claim->held != Held::No) {
            if (claim->held == Held::ByThisUser)
                std::printf("%s is already running on this display\n", name.c_str());
            else if (claim->holderUid)
                std::printf("%s of another user (uid %lu) already holds the desktop of this display\n", name.c_str(),
                            *claim->holderUid);
            else
                std::printf("%s of another user already holds the desktop of this display\n", name.c_str());
            return LaunchOutcome::EndAtOnce;
        }
    }
    if (hidden) p->HoldWindows();
    return LaunchOutcome::Run;
}

}  // namespace platform
