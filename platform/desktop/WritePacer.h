// The pace of a back end's writes to a settings service that stores every
// write (dconf rewrites and syncs its file, xfconfd its channel): a slider
// dragged would make sixty a second.
//
// A write of a new colour is made at once when the last was made `every`
// ago or longer; one that comes sooner waits, replaced by any that follows,
// until `every` after the last, when the back end's own thread makes it (a
// timer the back end arms when Offer says Arm). The colour made last, written
// again (a rival undone), goes at once. While a colour waits, Read answers
// it, and the back end's end makes it at once.
//
//     switch (pacer.Offer(color)) {
//         case WritePacer::Turn::Wait: return true;
//         case WritePacer::Turn::Arm:
//             if (arm_timer(pacer.Left())) return true;  // the timer: Take, then write
//             pacer.Take(&color);
//             break;
//         case WritePacer::Turn::Now: break;
//     }
//     pacer.Made(color);
//     return write(color);
//
// Not locked: the owner calls it under the lock that guards its writes'
// state.
#pragma once
#include <chrono>

#include "desktop/Desktop.h"

namespace platform {

class WritePacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kEvery{100};

    explicit WritePacer(Clock::duration every = kEvery) : fEvery(every) {}

    enum class Turn {
        Now,   // make the write now (and call Made)
        Wait,  // it waits, in place of the colour that waited: nothing to do
        Arm,   // it waits, the first to: arm a timer of Left() that Takes it
    };
    Turn Offer(rgb_color color, Clock::time_point now = Clock::now()) {
        color.alpha = 255;
        if (fWaiting) {
            fWaitingColor = color;
            return Turn::Wait;
        }
        if (!fMade || same_rgb(color, fMadeColor) || now - fMadeAt >= fEvery) return Turn::Now;
        fWaiting = true;
        fWaitingColor = color;
        fTurnAt = fMadeAt + fEvery;
        return Turn::Arm;
    }

    // How long the colour that waits has until its turn (at least 1 ms).
    std::chrono::milliseconds Left(Clock::time_point now = Clock::now()) const {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(fTurnAt - now);
        return left < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : left;
    }

    // A write of COLOR goes to the service now.
    void Made(rgb_color color, Clock::time_point now = Clock::now()) {
        fMade = true;
        fMadeAt = now;
        fMadeColor = color;
    }

    // The colour that waits; false when none does.
    bool Waiting(rgb_color *color) const {
        if (fWaiting) *color = fWaitingColor;
        return fWaiting;
    }
    // The colour that waits, which waits no longer; false when none did.
    bool Take(rgb_color *color) {
        if (!Waiting(color)) return false;
        fWaiting = false;
        return true;
    }

private:
    Clock::duration fEvery;
    bool fMade = false;
    Clock::time_point fMadeAt{};
    rgb_color fMadeColor = {0, 0, 0, 255};
    bool fWaiting = false;
    rgb_color fWaitingColor = {0, 0, 0, 255};
    Clock::time_point fTurnAt{};
};

}  // namespace platform
