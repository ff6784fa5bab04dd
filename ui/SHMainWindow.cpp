// The main window: the mode buttons, the miniature, the sliding container
// with one panel of sliders per mode, and the preview strip; and the
// handling of the sliders' and the buttons' messages.
#include "ui/SHMainWindow.h"

#include <algorithm>

#include <Application.h>
#include <Box.h>
#include <RadioButton.h>
#include <Screen.h>
#include <StringView.h>

#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "render/ColorRamp.h"
#include "render/Depth.h"
#include "render/Preview.h"
#include "ui/Colors.h"
#include "ui/Remote.h"
#include "ui/SHColorControl.h"
#include "ui/SHPreview.h"
#include "ui/SHScreenView.h"
#include "ui/Strings.h"
#include "ui/WindowGeometry.h"

namespace {

// The panels stand one window width apart in the sliding container, so that
// scrolling it by a step shows the next panel where the last one was.
constexpr float kPanelStep = kWindowWidth;

// The three mode buttons, left to right.
struct ModeButton {
    int32 colors;
    TextEntry entry;
    LangSlot slot;
};
constexpr ModeButton kModeButtons[3] = {
    {.colors = 2, .entry = kTwoColors, .slot = kTwoColorsSlot},
    {.colors = 3, .entry = kThreeColors, .slot = kThreeColorsSlot},
    {.colors = 4, .entry = kFourColors, .slot = kFourColorsSlot},
};

// The groups of three sliders, in the order they are built; group g holds
// sliders 3g, 3g + 1, 3g + 2 and shows the key colour of kEditRules[g].
struct Group {
    int32 panel;      // 0, 1, 2: the 2-, 3- and 4-colour panel
    float x;          // left edge in its panel
    TextEntry entry;  // its label
    LangSlot slot;    // langitem slot of its label
};
constexpr Group kGroups[9] = {
    {.panel = 0, .x = 104, .entry = kMidnight, .slot = kMidnight2Slot},
    {.panel = 0, .x = 196, .entry = kNoon, .slot = kNoon2Slot},
    {.panel = 1, .x = 58, .entry = kMidnight, .slot = kMidnight3Slot},
    {.panel = 1, .x = 150, .entry = kSixOClock, .slot = kSixOClockSlot},
    {.panel = 1, .x = 242, .entry = kNoon, .slot = kNoon3Slot},
    {.panel = 2, .x = 12, .entry = kMidnight, .slot = kMidnight4Slot},
    {.panel = 2, .x = 104, .entry = kSunrise, .slot = kSunriseSlot},
    {.panel = 2, .x = 196, .entry = kNoon, .slot = kNoon4Slot},
    {.panel = 2, .x = 288, .entry = kSunset, .slot = kSunsetSlot},
};

// The sliders of each panel, which are enabled while it shows: first to
// end - 1.
struct SliderRange {
    int32 first;
    int32 end;
};
constexpr SliderRange kPanelSliders[3] = {
    {.first = 0, .end = 6},    // 2 colours
    {.first = 6, .end = 15},   // 3 colours
    {.first = 15, .end = 27},  // 4 colours
};

constexpr bool ranges_hold_their_groups() {
    for (int32 g = 0; g < 9; g++) {
        const SliderRange &r = kPanelSliders[kGroups[g].panel];
        if (3 * g < r.first || 3 * g + 3 > r.end) return false;
    }
    return true;
}
static_assert(ranges_hold_their_groups(), "a panel's sliders are the sliders of its groups");

// The sisters of a group: the other groups that show a key colour its edit
// writes, which are set after the edit from the key colour each shows. In
// the order they are set: those of the colour the group edits, then of 6 AM,
// then of 6 PM, each by group.
struct Sisters {
    int32 count = 0;
    int32 group[8] = {};
};
constexpr Sisters sisters_of(int32 g) {
    const EditRule &rule = kEditRules[g];
    int32 written[3] = {rule.hour, -1, -1};
    if (rule.derives) {
        written[1] = 6;
        written[2] = 18;
    } else if (rule.with_sunset) {
        written[1] = 18;
    }
    Sisters sisters;
    for (int32 hour : written)
        for (int32 h = 0; h < 9; h++)
            if (hour >= 0 && h != g && kEditRules[h].hour == hour) sisters.group[sisters.count++] = h;
    return sisters;
}
constexpr Sisters kSisters[9] = {sisters_of(0), sisters_of(1), sisters_of(2), sisters_of(3), sisters_of(4),
                                 sisters_of(5), sisters_of(6), sisters_of(7), sisters_of(8)};

// The window's frame: its content at its place (ui/WindowGeometry.h), unless
// the screen is too small to show all of it there; then as far left and up
// as needed for its right and bottom edges to be on screen, but never past
// the screen's top-left corner, so that a screen smaller than the window
// shows its top-left part.
BRect window_frame() {
    BRect frame(kWindowLeft, kWindowTop, kWindowLeft + kWindowWidth - 1, kWindowTop + kWindowHeight - 1);
    BScreen screen(B_MAIN_SCREEN_ID);
    const BRect area = screen.Frame();
    if (!area.IsValid()) return frame;
    const float left = std::max(area.left, std::min(frame.left, area.right - frame.Width()));
    const float top = std::max(area.top, std::min(frame.top, area.bottom - frame.Height()));
    frame.OffsetTo(left, top);
    return frame;
}

void enable_panel(SHColorControl *const sliders[27], int32 n) {
    const SliderRange &range = kPanelSliders[n - 2];
    for (int32 i = 0; i < 27; i++) sliders[i]->SetEnabled(range.first <= i && i < range.end);
}

}  // namespace

SHMainWindow::SHMainWindow()
    : BWindow(window_frame(), tr(kWindowTitle), B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL,
              B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_NOT_ANCHORED_ON_ACTIVATE, B_CURRENT_WORKSPACE) {
    create_color_ramps();
    create_preview_bitmaps();
    fill_color_ramps();

    BView *background = new BView(BRect(0, 0, kWindowWidth - 1, kWindowHeight - 1), "", B_FOLLOW_NONE, B_WILL_DRAW);
    background->SetViewColor(medium_gray);
    AddChild(background);

    const uint32 boxFlags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP;
    BBox *modeBox = new BBox(BRect(10, 10, 316, 38), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags, B_FANCY_BORDER);
    background->AddChild(modeBox);

    const int32 startMode = relaxed_load(mode);
    for (const ModeButton &button : kModeButtons) {
        const int32 n = button.colors;
        BMessage *message = new BMessage('ncol');
        message->AddInt32("colors", n);
        float left = 7 + 100 * (n - 2);
        BRadioButton *radio = new BRadioButton(BRect(left, 6, left + 91, 6), "", tr(button.entry), message,
                                               B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE);
        radio_slot(button.slot) = radio;
        if (startMode == n) radio->SetValue(B_CONTROL_ON);
        modeBox->AddChild(radio);
    }

    scrview = new SHScreenView();
    background->AddChild(scrview);

    slideview = new BView(BRect(0, 39, 1115, 226), "", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
    slideview->SetViewColor(medium_gray);
    background->AddChild(slideview);
    slideview->ScrollTo((startMode - 2) * kPanelStep, 0);

    BBox *panels[3];
    for (int32 p = 0; p < 3; p++) {
        float left = 10 + p * kPanelStep;
        panels[p] =
            new BBox(BRect(left, 10, left + 351, 177), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags, B_FANCY_BORDER);
        slideview->AddChild(panels[p]);
        for (int32 g = 0; g < 9; g++) {
            const Group &group = kGroups[g];
            if (group.panel != p) continue;
            for (int32 k = 0; k < 3; k++) {
                int32 i = 3 * g + k;
                sliders[i] = new SHColorControl(BPoint(group.x + 18 * k, 12), i);
                sliders[i]->SetValue(component(key_color(kEditRules[g].hour), k));
                panels[p]->AddChild(sliders[i]);
            }
            BStringView *label = new BStringView(BRect(group.x, 150, group.x + 51, 161), "", tr(group.entry),
                                                 B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
            label->SetAlignment(B_ALIGN_CENTER);
            label_slot(group.slot) = label;
            panels[p]->AddChild(label);
        }
    }

    enable_panel(sliders, startMode);

    BBox *previewBox =
        new BBox(BRect(10, 227, 361, 255), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags, B_FANCY_BORDER);
    background->AddChild(previewBox);
    preview = new SHPreview();
    previewBox->AddChild(preview);

    {
        BScreen screen(this);
        relaxed_store(internaldepth, depthindex(screen.ColorSpace()));
    }

    release_sem(ccsem);

    acquire_sem(bdsem);
    relaxed_store(data_avail, true);
    release_sem(bdsem);

    release_sem(blsem);

    Show();
}

SHMainWindow::~SHMainWindow() {}

void SHMainWindow::MessageReceived(BMessage *message) {
    switch (message->what) {
        case 'colo': {
            int32 i;
            if (message->FindInt32("color", &i) != B_OK || i < 0 || i > 26) return;
            acquire_sem(bdsem);
            apply_edit_rule(i, (uint8)sliders[i]->Value());
            const int32 channel = i % 3;
            const Sisters &sisters = kSisters[i / 3];
            for (int32 s = 0; s < sisters.count; s++) {
                const int32 sister = sisters.group[s];
                // The base's SetValue: the sister shows the value but sends
                // nothing, so that one edit makes one 'colo'.
                sliders[3 * sister + channel]->BControl::SetValue(
                    component(key_color(kEditRules[sister].hour), channel));
            }
            // Now that the key colours are stored, the Color Changer's next
            // pass looks at the clock, and it makes that pass at once. (The
            // slider's own reset came before the store: a pass in between
            // took the old colours.)
            relaxed_store(ticks, 0);
            release_sem(cwsem);
            ask_for_render_locked();
            release_sem(bdsem);
            publish_key_colors();
            break;
        }
        case 'skey': {
            // A key colour set from outside ("hour", "rgb" 0xrrggbb): the
            // sliders of the group that shows it in this mode move as an edit
            // moves them, and their 'colo's store it. The message comes back
            // after those, so that it is answered once the colour is stored.
            if (message->GetBool("stored", false)) break;
            const int32 hour = message->GetInt32("hour", -1), rgb = message->GetInt32("rgb", 0);
            const SliderRange &range = kPanelSliders[relaxed_load(mode) - 2];
            for (int32 g = range.first / 3; g < range.end / 3; g++) {
                const EditRule &rule = kEditRules[g];
                if (rule.hour != hour && !(hour == 18 && rule.with_sunset)) continue;
                for (int32 k = 0; k < 3; k++) sliders[3 * g + k]->SetValue((rgb >> (16 - 8 * k)) & 0xff);
                break;
            }
            message->AddBool("stored", true);
            PostMessage(message);
            break;
        }
        case 'ncol': {
            int32 n;
            if (message->FindInt32("colors", &n) != B_OK || n < 2 || n > 4 || n == relaxed_load(mode)) return;
            acquire_sem(bdsem);
            enable_panel(sliders, n);
            if (apply_switch_rule(n)) {
                // The switch derived 6 AM and 6 PM: the groups that show them.
                for (int32 channel = 0; channel < 3; channel++)
                    for (int32 g = 0; g < 9; g++) {
                        const int32 hour = kEditRules[g].hour;
                        if (hour == 6 || hour == 18)
                            sliders[3 * g + channel]->BControl::SetValue(component(key_color(hour), channel));
                    }
                relaxed_store(ticks, 0);
                release_sem(cwsem);
            }
            relaxed_store(mode, n);
            slideview->ScrollTo((n - 2) * kPanelStep, 0);
            ask_for_render_locked();
            release_sem(bdsem);
            publish_mode();
            publish_key_colors();
            break;
        }
        default: BWindow::MessageReceived(message); break;
    }
}

bool SHMainWindow::QuitRequested() {
    // Closed after a hidden start, the window hides and the program goes on.
    if (hideOnClose.load()) {
        Hide();
        publish_window_visible(false);
        return false;
    }
    be_app->PostMessage(B_QUIT_REQUESTED);
    return true;
}

void SHMainWindow::HideOnClose(bool hide) { hideOnClose.store(hide); }

void SHMainWindow::ScreenChanged(BRect, color_space space) { relaxed_store(internaldepth, depthindex(space)); }
