// The main window: the mode buttons, the miniature, the sliding container
// with one panel of sliders per mode, and the preview strip; and the
// handling of the sliders' and the buttons' messages.
#include "ui/SHMainWindow.h"

#include <Application.h>
#include <Box.h>
#include <RadioButton.h>
#include <Screen.h>
#include <StringView.h>

#include "ui/Strings.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "render/ColorRamp.h"
#include "render/Depth.h"
#include "render/Preview.h"
#include "ui/Colors.h"
#include "ui/SHColorControl.h"
#include "ui/SHPreview.h"
#include "ui/SHScreenView.h"

namespace {

constexpr float kPanelStep = 372;

// The key colour a group of three sliders shows: 0 c0, 6 c6, 12 c12,
// 18 c18 (the middle group of the three-colour panel shows c6 and sets
// c18 with it).
rgb_color &key_color(int32 hour) {
    switch (hour) {
    case 0: return c0;
    case 6: return c6;
    case 12: return c12;
    default: return c18;
    }
}

struct Group {
    int32 panel;  // 0, 1, 2: the 2-, 3- and 4-colour panel
    int32 hour;   // its key colour
    float x;
    int32 entry;  // text entry of its label
    int32 slot;   // langitem slot of its label
};

// The groups of three sliders, in the order they are built; group g holds
// sliders 3g, 3g + 1, 3g + 2.
const Group kGroups[9] = {
    {0, 0, 104, 4, 4},  {0, 12, 196, 5, 7}, {1, 0, 58, 4, 5},  {1, 6, 150, 6, 10}, {1, 12, 242, 5, 8},
    {2, 0, 12, 4, 6},   {2, 6, 104, 7, 11}, {2, 12, 196, 5, 9}, {2, 18, 288, 8, 12},
};

// The sisters of each group, in the order they are set after an edit, with
// the key colour each is set from once the edit's rule has been applied.
struct Sister {
    int32 group;
    int32 hour;
};
struct Sisters {
    int32 count;
    Sister list[5];
};
const Sisters kSisters[9] = {
    {5, {{2, 0}, {5, 0}, {3, 6}, {6, 6}, {8, 18}}},
    {5, {{4, 12}, {7, 12}, {3, 6}, {6, 6}, {8, 18}}},
    {2, {{0, 0}, {5, 0}}},
    {2, {{6, 6}, {8, 18}}},
    {2, {{1, 12}, {7, 12}}},
    {2, {{0, 0}, {2, 0}}},
    {1, {{3, 6}}},
    {2, {{1, 12}, {4, 12}}},
    {0, {}},
};

// Sliders lo to hi - 1 are those of the panel of n colours.
void enabled_range(int32 n, int32 *lo, int32 *hi) {
    *lo = ((n + 1) * (3 * n - 6)) / 2;
    *hi = ((n - 1) * (3 * n + 6)) / 2;
}

}  // namespace

SHMainWindow::SHMainWindow()
    : BWindow(BRect(100, 100, 471, 365), tr(0), B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL,
              B_NOT_RESIZABLE | B_NOT_ZOOMABLE | B_NOT_ANCHORED_ON_ACTIVATE, B_CURRENT_WORKSPACE) {
    create_color_ramps();
    create_preview_bitmaps();
    fill_color_ramps();

    BView *background = new BView(BRect(0, 0, 371, 265), "", B_FOLLOW_NONE, B_WILL_DRAW);
    background->SetViewColor(medium_gray);
    AddChild(background);

    const uint32 boxFlags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE_JUMP;
    BBox *modeBox = new BBox(BRect(10, 10, 316, 38), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags,
                             B_FANCY_BORDER);
    background->AddChild(modeBox);

    const int32 startMode = relaxed_load(mode);
    for (int32 n = 2; n <= 4; n++) {
        BMessage *message = new BMessage('ncol');
        message->AddInt32("colors", n);
        float left = 7 + 100 * (n - 2);
        BRadioButton *radio = new BRadioButton(BRect(left, 6, left + 91, 6), "", tr(n - 1), message,
                                               B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE);
        langitem.radio[n - 2] = radio;
        if (startMode == n)
            radio->SetValue(B_CONTROL_ON);
        modeBox->AddChild(radio);
    }

    scrview = new SHScreenView();
    background->AddChild(scrview);

    slideview = new BView(BRect(0, 39, 1115, 226), "", B_FOLLOW_ALL_SIDES, B_WILL_DRAW);
    slideview->SetViewColor(medium_gray);
    background->AddChild(slideview);
    slideview->ScrollTo((float)((startMode - 2) * 372), 0);

    BBox *panels[3];
    for (int32 p = 0; p < 3; p++) {
        float left = 10 + p * kPanelStep;
        panels[p] = new BBox(BRect(left, 10, left + 351, 177), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags,
                             B_FANCY_BORDER);
        slideview->AddChild(panels[p]);
        for (int32 g = 0; g < 9; g++) {
            const Group &group = kGroups[g];
            if (group.panel != p)
                continue;
            for (int32 k = 0; k < 3; k++) {
                int32 i = 3 * g + k;
                sliders[i] = new SHColorControl(BPoint(group.x + 18 * k, 12), i);
                sliders[i]->SetValue(component(key_color(group.hour), k));
                panels[p]->AddChild(sliders[i]);
            }
            BStringView *label = new BStringView(BRect(group.x, 150, group.x + 51, 161), "", tr(group.entry),
                                                 B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW);
            label->SetAlignment(B_ALIGN_CENTER);
            langitem.label[group.slot - 4] = label;
            panels[p]->AddChild(label);
        }
    }

    int32 lo, hi;
    enabled_range(startMode, &lo, &hi);
    for (int32 i = 0; i < 27; i++)
        sliders[i]->SetEnabled(lo <= i && i < hi);

    BBox *previewBox = new BBox(BRect(10, 227, 361, 255), nullptr, B_FOLLOW_LEFT | B_FOLLOW_TOP, boxFlags,
                                B_FANCY_BORDER);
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
        if (message->FindInt32("color", &i) != B_OK || i < 0 || i > 26)
            return;
        acquire_sem(bdsem);
        apply_edit_rule(i, (uint8)sliders[i]->Value());
        const int32 channel = i % 3;
        const Sisters &sisters = kSisters[i / 3];
        for (int32 s = 0; s < sisters.count; s++) {
            const Sister &sister = sisters.list[s];
            // The base's SetValue: the sister shows the value but sends
            // nothing, so that one edit makes one 'colo'.
            sliders[3 * sister.group + channel]->BControl::SetValue(
                component(key_color(sister.hour), channel));
        }
        ask_for_render_locked();
        release_sem(bdsem);
        break;
    }
    case 'ncol': {
        int32 n;
        if (message->FindInt32("colors", &n) != B_OK || n < 2 || n > 4 || n == relaxed_load(mode))
            return;
        acquire_sem(bdsem);
        int32 lo, hi;
        enabled_range(n, &lo, &hi);
        for (int32 i = 0; i < 27; i++)
            sliders[i]->SetEnabled(lo <= i && i < hi);
        if (apply_switch_rule(n)) {
            for (int32 channel = 0; channel < 3; channel++) {
                sliders[9 + channel]->BControl::SetValue(component(c6, channel));
                sliders[18 + channel]->BControl::SetValue(component(c6, channel));
                sliders[24 + channel]->BControl::SetValue(component(c18, channel));
            }
            relaxed_store(ticks, 0);
        }
        relaxed_store(mode, n);
        slideview->ScrollTo((float)((n - 2) * 372), 0);
        ask_for_render_locked();
        release_sem(bdsem);
        break;
    }
    default:
        BWindow::MessageReceived(message);
        break;
    }
}

bool SHMainWindow::QuitRequested() {
    be_app->PostMessage(B_QUIT_REQUESTED);
    return true;
}

void SHMainWindow::ScreenChanged(BRect, color_space space) {
    relaxed_store(internaldepth, depthindex(space));
}
