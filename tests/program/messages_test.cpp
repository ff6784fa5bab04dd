// The main window's handling of 'colo' and 'ncol': key colours, sister
// sliders, the enabling, the scroll, the render request and the drops.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <Message.h>
#include <OS.h>
#include <Window.h>

#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "support/Headless.h"
#include "support/MainWindowProbe.h"
#include "ui/SHColorControl.h"
#include "ui/SHMainWindow.h"

namespace {

struct Rgb {
    int r, g, b;
};

// The casts keep the low eight bits, so the tables hold values from 0 to 255. Alpha is left as it
// was.
void set_key(rgb_color &c, Rgb v) {
    c.red = (uint8)v.r;
    c.green = (uint8)v.g;
    c.blue = (uint8)v.b;
}

// Three ints of at most 11 characters and 6 of punctuation, with the final zero, make 40 bytes, so
// 48 cannot truncate the text.
std::string show(int r, int g, int b) {
    char text[48];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", r, g, b);
    return text;
}
// The uint8 components promote to int, so a stored colour and an expected one give the same text,
// and a failed comparison prints whole colours instead of characters.
std::string show(const rgb_color &c) { return show(c.red, c.green, c.blue); }
std::string show(Rgb c) { return show(c.r, c.g, c.b); }

struct Keys {
    Rgb c0, c6, c12, c18;
};

class MessagesTest : public probe::MainWindowFixture {
protected:
    // The mode and keys are stored before Show, so the window comes up on this state and not on
    // what the last row left. A test that loops over rows pairs each Build with a Close.
    void Build(int32 m, const Keys &keys) {
        relaxed_store(mode, m);
        set_key(c0, keys.c0);
        set_key(c6, keys.c6);
        set_key(c12, keys.c12);
        set_key(c18, keys.c18);
        Show();
    }

    // Reads the globals without taking bdsem, so it is called after a Drain, when the handler has
    // finished. The expectations are not fatal, so one failure still reports the other keys.
    void ExpectKeys(const Keys &e) {
        EXPECT_EQ(show(c0), show(e.c0)) << "c0";
        EXPECT_EQ(show(c6), show(e.c6)) << "c6";
        EXPECT_EQ(show(c12), show(e.c12)) << "c12";
        EXPECT_EQ(show(c18), show(e.c18)) << "c18";
    }
};

// Moves of sliders through their own SetValue, as a drag or a key does.
struct Move {
    // Sliders run from 0 to 26: 0-5 are the two-colour panel, 6-14 the three-colour and 15-26 the
    // four-colour one. Each key has a group of three starting at a multiple of 3, so the remainder
    // by 3 picks red, green or blue: 25 is 6 PM green.
    int32 slider;
    int32 value;
};

// Slider number to the value it shows.
using Sliders = std::map<int32, int32>;

struct EditCase {
    const char *name;
    int32 mode;
    Keys start;
    std::vector<Move> moves;
    // All four keys after the last move, including those that must stay as they were.
    Keys expect;
    Sliders changed;  // every slider whose value the moves change: the moved ones and their sisters
};

// Within each component the four keys differ, so an edit stored in the wrong key shows up.
const Keys kFour = {{40, 50, 60}, {10, 20, 30}, {255, 200, 100}, {21, 40, 61}};

// A two-colour edit also derives that component of 6 AM and 6 PM. Noon blue 31 with midnight blue
// 60 gives (60 + 31) >> 1 = 45, shown by 11, 20 and 26, while 14 and 23 follow slider 5 to 31. A
// three-colour 6:00 edit stores in both c6 and c18, but a four-colour sunrise edit stores in c6
// alone, so in the two-move row slider 24 stays at 80 while 9 goes on to 90.
const EditCase kEditCases[] = {
    // No other slider shows 6 PM: the 3-colour panel's middle group shows 6 AM.
    {"sunset red only", 4, kFour, {{24, 77}}, {{40, 50, 60}, {10, 20, 30}, {255, 200, 100}, {77, 40, 61}}, {{24, 77}}},
    {"sunset green only",
     4,
     kFour,
     {{25, 78}},
     {{40, 50, 60}, {10, 20, 30}, {255, 200, 100}, {21, 78, 61}},
     {{25, 78}}},
    {"sunset blue only", 4, kFour, {{26, 79}}, {{40, 50, 60}, {10, 20, 30}, {255, 200, 100}, {21, 40, 79}}, {{26, 79}}},
    // The mean rounds down: (0 + 255) >> 1.
    {"two-colour midnight red to 0",
     2,
     {{40, 50, 60}, {147, 125, 80}, {255, 200, 100}, {147, 125, 80}},
     {{0, 0}},
     {{0, 50, 60}, {127, 125, 80}, {255, 200, 100}, {127, 125, 80}},
     {{0, 0}, {6, 0}, {9, 127}, {15, 0}, {18, 127}, {24, 127}}},
    {"two-colour noon blue",
     2,
     {{40, 50, 60}, {147, 125, 80}, {255, 200, 100}, {147, 125, 80}},
     {{5, 31}},
     {{40, 50, 60}, {147, 125, 45}, {255, 200, 31}, {147, 125, 45}},
     {{5, 31}, {11, 45}, {14, 31}, {20, 45}, {23, 31}, {26, 45}}},
    {"three-colour 6:00 red then four-colour sunrise red",
     4,
     kFour,
     {{9, 80}, {18, 90}},
     {{40, 50, 60}, {90, 20, 30}, {255, 200, 100}, {80, 40, 61}},
     {{9, 90}, {18, 90}, {24, 80}}},
    {"three-colour midnight green",
     3,
     {{40, 50, 60}, {10, 20, 30}, {255, 200, 100}, {10, 20, 30}},
     {{7, 3}},
     {{40, 3, 60}, {10, 20, 30}, {255, 200, 100}, {10, 20, 30}},
     {{1, 3}, {7, 3}, {16, 3}}},
    {"four-colour noon red",
     4,
     kFour,
     {{21, 9}},
     {{40, 50, 60}, {10, 20, 30}, {9, 200, 100}, {21, 40, 61}},
     {{3, 9}, {12, 9}, {21, 9}}},
    {"four-colour midnight blue",
     4,
     kFour,
     {{17, 250}},
     {{40, 50, 250}, {10, 20, 30}, {255, 200, 100}, {21, 40, 61}},
     {{2, 250}, {8, 250}, {17, 250}}},
    {"four-colour sunrise blue",
     4,
     kFour,
     {{20, 7}},
     {{40, 50, 60}, {10, 20, 7}, {255, 200, 100}, {21, 40, 61}},
     {{11, 7}, {20, 7}}},
    {"three-colour noon green",
     3,
     {{40, 50, 60}, {10, 20, 30}, {255, 200, 100}, {10, 20, 30}},
     {{13, 66}},
     {{40, 50, 60}, {10, 20, 30}, {255, 66, 100}, {10, 20, 30}},
     {{4, 66}, {13, 66}, {22, 66}}},
    // A slider of a hidden panel edits by its own panel's rule.
    {"hidden two-colour slider in mode 4",
     4,
     kFour,
     {{1, 150}},
     {{40, 150, 60}, {10, 175, 30}, {255, 200, 100}, {21, 175, 61}},
     {{1, 150}, {7, 150}, {10, 175}, {16, 150}, {19, 175}, {25, 175}}},
};

TEST_F(MessagesTest, SliderEditsStoreDeriveAndMoveTheSisters) {
    for (const EditCase &c : kEditCases) {
        SCOPED_TRACE(c.name);
        Build(c.mode, c.start);
        const std::vector<int32> before = probe->Values();
        for (const Move &m : c.moves) {
            // Inside this loop the name hides the vector of slider values, which is compared after
            // the loop. The counts are read again for each move, so a row with two moves still
            // checks one release per edit.
            int32 before = probe->SemCount(blsem);
            int32 wakes = probe->SemCount(cwsem);
            // The lock keeps the window from handling the slider's message until ticks holds 77.
            // Without it the handler could reset ticks first, and the 77 would then overwrite its
            // zero.
            ASSERT_TRUE(window->Lock());
            probe->Slider(m.slider)->SetValue(m.value);
            // The slider's reset; the handler resets again after its store.
            relaxed_store(ticks, 77);
            window->Unlock();
            ASSERT_TRUE(probe->Drain());
            EXPECT_EQ(probe->SemCount(blsem), before + 1) << "one render request per edit";
            EXPECT_TRUE(relaxed_load(data_avail));
            EXPECT_EQ(relaxed_load(ticks), 0) << "ticks not reset after the store";
            EXPECT_EQ(probe->SemCount(cwsem), wakes + 1) << "the Color Changer not woken after the store";
        }
        ExpectKeys(c.expect);
        // The maps must match exactly, so a slider that moved without being listed fails too. A
        // sister that ends on its starting value must not be listed.
        EXPECT_EQ(probe::MainWindowProbe::Changed(before, probe->Values()), c.changed);
        Close();
    }
}

TEST_F(MessagesTest, TheHandlerReadsTheValueWhenItRuns) {
    // The handler reads the slider's value when it handles the message, so
    // two quick moves before the window runs leave the last value.
    Build(4, kFour);
    // Both values are set under one lock, so even the first message is handled when the slider
    // already shows 12. Slider 15 is midnight red, and its sisters are 0 and 6.
    ASSERT_TRUE(window->Lock());
    probe->Slider(15)->SetValue(11);
    probe->Slider(15)->SetValue(12);
    window->Unlock();
    ASSERT_TRUE(probe->Drain());
    EXPECT_EQ(c0.red, 12);
    EXPECT_EQ(probe->Value(0), 12);
    EXPECT_EQ(probe->Value(6), 12);
}

struct SwitchCase {
    const char *name;
    int32 from;
    int32 to;
    Keys start;
    Keys expect;
    // True where the switch recomputes keys, that is, to fewer colours. It also decides whether a
    // wake on cwsem is expected.
    bool ticks_reset;
    Sliders changed;
};

// The odd sums test the rounding: 6 AM and 6 PM red average to (10 + 21) >> 1 = 15, and midnight
// and noon green to (50 + 201) >> 1 = 125.
const Keys kMixed = {{40, 50, 60}, {10, 20, 30}, {255, 201, 100}, {21, 40, 61}};
const Keys kToTwo = {{40, 50, 60}, {147, 125, 80}, {255, 201, 100}, {147, 125, 80}};

// The sliders of 6 AM (9-11, 18-20) and 6 PM (24-26) after a derivation.
const Sliders kAveraged = {{9, 15}, {10, 30}, {11, 45}, {18, 15}, {19, 30}, {20, 45}, {24, 15}, {25, 30}, {26, 45}};
const Sliders kDerived = {{9, 147}, {10, 125}, {11, 80},  {18, 147}, {19, 125},
                          {20, 80}, {24, 147}, {25, 125}, {26, 80}};

// The rows that go up start with 6 AM and 6 PM unequal even in modes 2 and 3, so a handler that
// averaged or derived there would change the keys and fail.
const SwitchCase kSwitchCases[] = {
    {"4 to 3 averages 6 AM and 6 PM",
     4,
     3,
     kMixed,
     {{40, 50, 60}, {15, 30, 45}, {255, 201, 100}, {15, 30, 45}},
     true,
     kAveraged},
    {"4 to 2 derives from midnight and noon", 4, 2, kMixed, kToTwo, true, kDerived},
    {"3 to 2 derives from midnight and noon", 3, 2, kMixed, kToTwo, true, kDerived},
    {"2 to 3 changes no colour", 2, 3, kMixed, kMixed, false, {}},
    {"2 to 4 changes no colour", 2, 4, kMixed, kMixed, false, {}},
    {"3 to 4 changes no colour", 3, 4, kMixed, kMixed, false, {}},
};

TEST_F(MessagesTest, ModeSwitches) {
    for (const SwitchCase &c : kSwitchCases) {
        SCOPED_TRACE(c.name);
        Build(c.from, c.start);
        // Any value but zero would do: a zero afterwards can then only come from a reset.
        relaxed_store(ticks, 500);
        const std::vector<int32> values = probe->Values();
        int32 before = probe->SemCount(blsem);
        int32 wakes = probe->SemCount(cwsem);
        BMessage m('ncol');
        m.AddInt32("colors", c.to);
        window->PostMessage(&m);
        ASSERT_TRUE(probe->Drain());

        ExpectKeys(c.expect);
        EXPECT_EQ(relaxed_load(mode), c.to);
        EXPECT_EQ(relaxed_load(ticks) == 0, c.ticks_reset) << "ticks " << relaxed_load(ticks);
        EXPECT_EQ(probe->SemCount(cwsem), wakes + (c.ticks_reset ? 1 : 0)) << "the Color Changer's wake";
        // The panels lie side by side, 372 apart, so modes 2, 3 and 4 scroll to 0, 372 and 744.
        EXPECT_EQ(probe->ScrollX(), (c.to - 2) * 372.0f);
        EXPECT_EQ(probe->EnabledSliders(), probe::panel_range(c.to));
        // A render is requested even when the switch changes no colour.
        EXPECT_EQ(probe->SemCount(blsem), before + 1);
        EXPECT_TRUE(relaxed_load(data_avail));
        EXPECT_EQ(probe::MainWindowProbe::Changed(values, probe->Values()), c.changed);
        Close();
    }
}

TEST_F(MessagesTest, RenderRequestWaitsWhileTheDrawerRenders) {
    Build(3, kMixed);
    relaxed_store(thr_running, true);
    // Cleared after Build, so that a true value at the end comes from the edit. With thr_running
    // set, the handler must leave its request in this flag and not release blsem.
    relaxed_store(data_avail, false);
    int32 before = probe->SemCount(blsem);
    ASSERT_TRUE(window->Lock());
    probe->Slider(12)->SetValue(3);
    window->Unlock();
    ASSERT_TRUE(probe->Drain());
    relaxed_store(thr_running, false);
    EXPECT_EQ(probe->SemCount(blsem), before);
    EXPECT_TRUE(relaxed_load(data_avail));
}

struct DropCase {
    const char *name;
    uint32 what;
    const char *field;  // NULL: no field
    int32 value;
};

// The bad numbers sit just outside the accepted ranges, 0 to 26 for a slider and 2 to 4 for a
// mode. The last row is valid in itself and is dropped because the window was built in mode 3.
const DropCase kDrops[] = {
    {"colo without its field", 'colo', nullptr, 0},
    {"colo with an int32 of another name", 'colo', "colors", 3},
    {"colo index 27", 'colo', "color", 27},
    {"colo index -1", 'colo', "color", -1},
    {"ncol without its field", 'ncol', nullptr, 0},
    {"ncol 1", 'ncol', "colors", 1},
    {"ncol 5", 'ncol', "colors", 5},
    {"ncol for the current mode", 'ncol', "colors", 3},
};

TEST_F(MessagesTest, DroppedMessagesTouchNothingAndNeverTakeTheDataSemaphore) {
    Build(3, kMixed);
    // A disabled slider of the current panel shows that even the enabling
    // is left alone by an 'ncol' for the current mode.
    ASSERT_TRUE(window->Lock());
    probe->Slider(7)->SetEnabled(false);
    window->Unlock();
    // The baselines are taken once, after slider 7 is disabled, and serve all the rows, so the
    // messages must leave no trace even together.
    std::vector<int32> enabled = probe->EnabledSliders();
    std::vector<int32> values = probe->Values();
    float scroll = probe->ScrollX();
    relaxed_store(ticks, 321);

    for (const DropCase &d : kDrops) {
        SCOPED_TRACE(d.name);
        int32 before = probe->SemCount(blsem);
        int32 wakes = probe->SemCount(cwsem);
        // Held here: a handler that took it would block, and the fence
        // behind the message would never arrive.
        ASSERT_EQ(acquire_sem(bdsem), B_OK);
        BMessage m(d.what);
        if (d.field) m.AddInt32(d.field, d.value);
        window->PostMessage(&m);
        bool drained = probe->Drain(500000);
        // Released before the assertion, which returns from the test on failure: a handler blocked
        // on bdsem can then go on.
        release_sem(bdsem);
        ASSERT_TRUE(drained) << "the handler waited for bdsem";
        ASSERT_TRUE(probe->Drain());
        EXPECT_EQ(probe->SemCount(blsem), before);
        EXPECT_EQ(probe->EnabledSliders(), enabled);
        EXPECT_EQ(probe->Values(), values);
        EXPECT_EQ(probe->ScrollX(), scroll);
        EXPECT_EQ(relaxed_load(mode), 3);
        EXPECT_EQ(relaxed_load(ticks), 321);
        EXPECT_EQ(probe->SemCount(cwsem), wakes);
        ExpectKeys(kMixed);
    }
}

}  // namespace
