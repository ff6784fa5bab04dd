// The colour slider: a gradient of one channel with a white line at the
// value, inside a sunken frame that turns blue with the keyboard focus. A
// drag is followed by a thread of its own, the mouse poller.
#include "ui/SHColorControl.h"

#include <Window.h>

#include "engine/Shared.h"
#include "render/ColorRamp.h"
#include "render/Depth.h"
#include "ui/Colors.h"

namespace {
// How long the poller waits for the window's lock before it looks whether
// its slider is being removed.
constexpr bigtime_t kLockAttempt = 5000;
constexpr bigtime_t kPollPeriod = 15000;
const rgb_color kFocusBlue = {0, 0, 255, 255};

// Sliders leaving their windows with a poller running. While any does, its
// window's thread holds the window lock and waits for mpsem, so no poller
// may wait for a window lock while holding mpsem: a poller of another slider
// (a second drag, with a second button) steps aside until it is over.
std::atomic<int32> removals{0};
}  // namespace

SHColorControl::SHColorControl(BPoint where, int32 index)
    : BControl(BRect(where.x, where.y, where.x + 15, where.y + 131), "", nullptr, nullptr, B_FOLLOW_NONE,
               B_WILL_DRAW | B_NAVIGABLE),
      index(index) {
    BMessage *message = new BMessage('colo');
    message->AddInt32("color", index);
    SetMessage(message);
    SetViewColor(B_TRANSPARENT_32_BIT);
}

SHColorControl::~SHColorControl() {}

void SHColorControl::AttachedToWindow() {
    // The base's attach is not run: the view colour stays transparent.
    removing.store(false);
    SetTarget(Window());
}

void SHColorControl::DetachedFromWindow() {
    if (poller != 0) {
        // A poller that holds mpsem and waits for the window's lock (which
        // the caller holds) sees this flag and ends its loop, releasing
        // mpsem; one that sleeps or waits for mpsem is killed there.
        removing.store(true);
        removals.fetch_add(1);
        acquire_sem(mpsem);
        kill_thread(poller);
        poller = 0;
        release_sem(mpsem);
        removals.fetch_sub(1);
    }
    BControl::DetachedFromWindow();
}

void SHColorControl::Draw(BRect) {
    DrawBitmap(ColorRamp[index % 3][relaxed_load(internaldepth)], BPoint(2, 2));

    SetHighColor(white);
    float y = 129 - Value() / 2;
    StrokeLine(BPoint(2, y), BPoint(13, y), B_SOLID_HIGH);

    if (IsFocus()) {
        SetHighColor(kFocusBlue);
        StrokeRect(BRect(0, 0, 15, 131), B_SOLID_HIGH);
        StrokeRect(BRect(1, 1, 14, 130), B_SOLID_HIGH);
        return;
    }

    SetHighColor(dark_gray);
    StrokeLine(BPoint(0, 0), BPoint(14, 0), B_SOLID_HIGH);
    StrokeLine(BPoint(0, 1), BPoint(0, 130), B_SOLID_HIGH);
    StrokeLine(BPoint(1, 1), BPoint(13, 1), B_SOLID_HIGH);
    StrokeLine(BPoint(1, 2), BPoint(1, 129), B_SOLID_HIGH);
    SetHighColor(light_gray);
    StrokeLine(BPoint(15, 1), BPoint(15, 131), B_SOLID_HIGH);
    StrokeLine(BPoint(1, 131), BPoint(14, 131), B_SOLID_HIGH);
    StrokeLine(BPoint(14, 2), BPoint(14, 130), B_SOLID_HIGH);
    StrokeLine(BPoint(2, 130), BPoint(13, 130), B_SOLID_HIGH);
    SetHighColor(medium_gray);
    StrokeLine(BPoint(15, 0), BPoint(14, 1), B_SOLID_HIGH);
    StrokeLine(BPoint(0, 131), BPoint(1, 130), B_SOLID_HIGH);
}

void SHColorControl::MouseDown(BPoint) {
    // One poller per slider: a press while the poller still runs is already
    // being followed by it.
    if (poller != 0) return;
    pollwindow = Window();
    thread_id id = spawn_thread(mousethread, "Mouse Poller", B_DISPLAY_PRIORITY, this);
    if (id < 0) return;
    poller = id;
    resume_thread(id);
}

void SHColorControl::KeyDown(const char *bytes, int32 numBytes) {
    if (numBytes > 0 && bytes[0] == B_UP_ARROW) {
        if (Value() <= 253) SetValue(Value() + 2);
    } else if (numBytes > 0 && bytes[0] == B_DOWN_ARROW) {
        if (Value() >= 2) SetValue(Value() - 2);
    } else {
        BControl::KeyDown(bytes, numBytes);
    }
}

void SHColorControl::SetValue(int32 value) {
    if (value == Value()) return;
    // The copy is posted to the window and handled after the caller lets the
    // window go, by which time the value below is stored.
    Invoke();
    BControl::SetValue(value);
    relaxed_store(ticks, 0);
}

int32 mousethread(void *data) {
    SHColorControl *slider = static_cast<SHColorControl *>(data);
    BWindow *window = slider->pollwindow;
    for (;;) {
        acquire_sem(mpsem);
        bool locked = false;
        while (!locked) {
            if (slider->removing.load()) {
                // The slider is leaving its window, whose thread holds the
                // lock and waits for mpsem: step aside and end.
                release_sem(mpsem);
                return 0;
            }
            if (removals.load() > 0) break;
            locked = window->LockWithTimeout(kLockAttempt) == B_OK;
        }
        if (!locked) {
            // Another slider is being removed: let its removal have mpsem,
            // and try this step again a period later.
            release_sem(mpsem);
            snooze(kPollPeriod);
            continue;
        }

        BPoint where;
        uint32 buttons = 0;
        slider->GetMouse(&where, &buttons, true);
        if (buttons == 0) {
            // Cleared under the lock, so that the next press starts a new
            // poller.
            slider->poller = 0;
            release_sem(mpsem);
            window->Unlock();
            break;
        }

        int32 value;
        if (where.y < 2)
            value = 255;
        else if (where.y >= 130)
            value = 0;
        else
            value = (int32)(259 - 2 * where.y);
        if (value != slider->Value()) slider->SetValue(value);

        window->Unlock();
        release_sem(mpsem);
        snooze(kPollPeriod);
    }
    return 0;
}
