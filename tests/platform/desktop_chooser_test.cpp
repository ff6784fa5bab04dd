// Choosing the desktop back end from the table: by family, by
// HALCYRA_DESKTOP, and what an unknown name or a failed opening says; the
// contract's change notifier.
#include <gtest/gtest.h>

#include <unistd.h>
#include "support/ScopedEnv.h"
#include "support/Stderr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/Desktop.h"

namespace {

using platform::DesktopBackendEntry;
using platform::DesktopContext;
using platform::DesktopFamily;
using platform::DesktopOpening;
using platform::family_bit;

// The chooser's debug lines are part of what is checked; the switch is read
// once, so it is set before anything runs.
const bool kDebug = [] { return setenv("HALCYRA_DEBUG", "1", 1) == 0; }();

using Env = halcyra_test::ScopedEnv;

// Standard error while fn runs.
template <class F>
std::string stderr_of(F fn) {
    halcyra_test::StderrCapture err;
    fn();
    return err.Take();
}

// Counts lines, not occurrences: a line that holds the part twice still adds one.
size_t lines_with(const std::string &text, const std::string &part) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
    return n;
}

// A table of stand-ins: each entry records that it was opened, and fails
// when its name is in gFailing.
std::vector<std::string> gOpened;
// Shared by the tests below, so each case sets this list and clears gOpened before it calls the
// chooser.
std::vector<std::string> gFailing;
// This and gDisplayGiven are overwritten at each opening, so after a choice they hold what the
// last opener tried was given.
DesktopFamily gFamilyGiven = DesktopFamily::Other;
std::string gDisplayGiven;

// Keeps only the pointer to the name, which therefore has to outlive the object; the constant
// arrays below do.
class Stand : public platform::MemoryDesktop {
public:
    explicit Stand(const char *name) : fName(name) {}
    const char *Name() const override { return fName; }

private:
    const char *fName;
};

// The table holds plain function pointers, which can carry no name with them, so each name gets
// its own instance of the template. The opening is recorded before the check for failure, so that
// failed attempts appear in gOpened as well.
template <const char *kName>
DesktopOpening open_stand(const DesktopContext &context, DesktopFamily family) {
    gOpened.push_back(kName);
    gFamilyGiven = family;
    gDisplayGiven = context.x11Display;
    for (const std::string &failing : gFailing)
        if (failing == kName) return platform::Failure{std::string(kName) + " is broken here"};
    return std::unique_ptr<platform::DesktopBackend>(std::make_unique<Stand>(kName));
}

std::string drives_stand(const DesktopContext &, DesktopFamily) { return "a stand-in"; }
// Used as the condition of the root entry: with an empty display name that entry is passed over
// without being opened.
bool has_display(const DesktopContext &context) { return !context.x11Display.empty(); }

// Named arrays at namespace scope, because a string literal cannot be a template argument.
constexpr char kSettings[] = "settings", kXfce[] = "xfce", kOwn[] = "own", kRoot[] = "root", kLast[] = "last";
// The order is the order of trial. The first three entries serve particular families, the last two
// serve every family, and root also needs a display. With GNOME and no display, a failing settings
// entry is thus followed by last.
const DesktopBackendEntry kTable[] = {
    {kSettings, family_bit(DesktopFamily::Gnome) | family_bit(DesktopFamily::Mate), nullptr, open_stand<kSettings>,
     drives_stand},
    {kXfce, family_bit(DesktopFamily::Xfce), nullptr, open_stand<kXfce>, drives_stand},
    {kOwn, family_bit(DesktopFamily::Other), nullptr, open_stand<kOwn>, drives_stand},
    {kRoot, platform::kEveryFamily, has_display, open_stand<kRoot>, drives_stand},
    {kLast, platform::kEveryFamily, nullptr, open_stand<kLast>, drives_stand},
};

std::string joined(const std::vector<std::string> &names) {
    std::string all;
    for (const std::string &n : names) all += (all.empty() ? "" : " ") + n;
    return all;
}

// When nothing in the table opens, the chooser still returns a back end, the one named "memory",
// which is not in kTable. The KDE case without a display gets there: root is passed over, last
// fails, and nothing is left.
TEST(DesktopChooser, WalksTheTableInOrderForTheFamily) {
    ASSERT_TRUE(kDebug);
    struct Case {
        const char *xdg;  // NULL: unset
        const char *display;
        std::vector<std::string> failing;
        const char *chosen;
        const char *opened;  // in order
    };
    const Case cases[] = {
        {"GNOME", ":5", {}, "settings", "settings"},
        {"MATE", ":5", {}, "settings", "settings"},
        {"GNOME", ":5", {"settings"}, "root", "settings root"},  // the family's own failed: the root next
        {"GNOME", "", {"settings"}, "last", "settings last"},    // no display: the root is passed over
        {"XFCE", ":5", {}, "xfce", "xfce"},
        {"XFCE", ":5", {"xfce", "root"}, "last", "xfce root last"},
        {"openbox", ":5", {}, "own", "own"},  // no family: the entry for no family
        {nullptr, ":5", {"own"}, "root", "own root"},
        {"KDE", ":5", {}, "root", "root"},  // no entry of its own in this table
        {"KDE", "", {"last"}, "memory", "last"},
    };
    for (const Case &c : cases) {
        Env xdg("XDG_CURRENT_DESKTOP", c.xdg);
        // Unset, so that a value in the environment of whoever runs the tests cannot force a
        // choice.
        Env forced("HALCYRA_DESKTOP", nullptr);
        gOpened.clear();
        gFailing = c.failing;
        std::unique_ptr<platform::DesktopBackend> chosen;
        std::string said = stderr_of([&] { chosen = platform::choose_desktop({c.display}, kTable); });
        const char *label = c.xdg ? c.xdg : "(unset)";
        ASSERT_NE(chosen, nullptr) << label;
        EXPECT_STREQ(chosen->Name(), c.chosen) << label;
        EXPECT_EQ(joined(gOpened), c.opened) << label;
        // Each failure once, with its reason.
        EXPECT_EQ(lines_with(said, "is broken here"), gOpened.size() - (c.chosen == std::string("memory") ? 0 : 1))
            << label << "\n"
            << said;
        if (c.chosen != std::string("memory")) {
            EXPECT_EQ(lines_with(said, std::string("desktop: chose ") + c.chosen + ", a stand-in"), 1u) << label << "\n"
                                                                                                        << said;
            EXPECT_EQ(gDisplayGiven, c.display) << label;
        }
    }
}

// A named entry is opened whatever its families are, but the opener is still told the family of
// the session: xfce under GNOME receives Gnome.
TEST(DesktopChooser, HalcyraDesktopChoosesByNameAndSaysSo) {
    struct Case {
        const char *xdg;
        const char *forced;
        std::vector<std::string> failing;
        const char *chosen;
        const char *opened;
        DesktopFamily family;  // given to the opener chosen
    };
    const Case cases[] = {
        {"GNOME", "xfce", {}, "xfce", "xfce", DesktopFamily::Gnome},  // whatever the family
        {"XFCE", "root", {}, "root", "root", DesktopFamily::Xfce},
        {"GNOME", "last", {}, "last", "last", DesktopFamily::Gnome},
        // A named back end that does not open: said, then the usual choice
        // (which does not try it again).
        {"XFCE", "root", {"root"}, "xfce", "root xfce", DesktopFamily::Xfce},
        {"XFCE", "xfce", {"xfce"}, "root", "xfce root", DesktopFamily::Other},
    };
    for (const Case &c : cases) {
        Env xdg("XDG_CURRENT_DESKTOP", c.xdg);
        Env forced("HALCYRA_DESKTOP", c.forced);
        gOpened.clear();
        gFailing = c.failing;
        std::unique_ptr<platform::DesktopBackend> chosen;
        std::string said = stderr_of([&] { chosen = platform::choose_desktop({":5"}, kTable); });
        ASSERT_NE(chosen, nullptr) << c.forced;
        EXPECT_STREQ(chosen->Name(), c.chosen) << c.forced;
        EXPECT_EQ(joined(gOpened), c.opened) << c.forced;
        // In this table of cases, a failing entry is the one that was named. Then the choice is
        // made as usual, and the debug line gives the ordinary description instead of the
        // variable.
        bool byName = c.failing.empty();
        EXPECT_EQ(lines_with(said, std::string("desktop: chose ") + c.chosen + ", as HALCYRA_DESKTOP says"),
                  byName ? 1u : 0u)
            << said;
        // The failure line has to carry both the reason and the setting. The order of opening was
        // checked above: "xfce root" shows that xfce, tried by name, was not tried again as the
        // family's own entry.
        if (!byName) {
            EXPECT_EQ(lines_with(said, std::string(c.forced) + " is broken here (HALCYRA_DESKTOP=" + c.forced +
                                           "); choosing as usual"),
                      1u)
                << said;
            EXPECT_EQ(lines_with(said, std::string("desktop: chose ") + c.chosen + ", a stand-in"), 1u) << said;
        } else {
            // The family is compared only for a choice by name, so the value in the failing cases
            // is not used.
            EXPECT_EQ(gFamilyGiven, c.family) << c.forced;
        }
    }
}

TEST(DesktopChooser, AnUnknownNameIsOneLineListingTheKnownOnesThenTheUsualChoice) {
    Env xdg("XDG_CURRENT_DESKTOP", "XFCE");
    Env forced("HALCYRA_DESKTOP", "wayfire");
    gOpened.clear();
    gFailing.clear();
    std::unique_ptr<platform::DesktopBackend> chosen;
    std::string said = stderr_of([&] { chosen = platform::choose_desktop({":5"}, kTable); });
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen->Name(), "xfce");
    EXPECT_EQ(joined(gOpened), "xfce");
    EXPECT_EQ(lines_with(said,
                         "HALCYRA_DESKTOP=wayfire names no desktop back end (known: settings, xfce, own, root, "
                         "last); choosing as usual"),
              1u)
        << said;
    // The variable may appear in the complaint alone; the choice that follows must not be reported
    // as made by name.
    EXPECT_EQ(lines_with(said, "HALCYRA_DESKTOP"), 1u) << said;
}

// Bytes of HALCYRA_DESKTOP and XDG_CURRENT_DESKTOP reach standard error
// escaped: nothing in them can move the cursor or clear the terminal.
TEST(DesktopChooser, TheEnvironmentsBytesAreEscapedOnStandardError) {
    Env xdg("XDG_CURRENT_DESKTOP", "XFCE\x1b[2J");
    Env forced("HALCYRA_DESKTOP", "evil\x1b]0;owned\x07\nfake line");
    gOpened.clear();
    gFailing.clear();
    std::unique_ptr<platform::DesktopBackend> chosen;
    std::string said = stderr_of([&] { chosen = platform::choose_desktop({":5"}, kTable); });
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(lines_with(said, "HALCYRA_DESKTOP=evil\\x1b]0;owned\\x07\\x0afake line names no desktop"), 1u) << said;
    EXPECT_EQ(lines_with(said, "XDG_CURRENT_DESKTOP=XFCE\\x1b[2J"), 1u) << said;
    for (char c : said) EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << said;
}

// An entry this build has no code for (no opener): passed over with a
// debug line where the family would take it, one plain line when
// HALCYRA_DESKTOP names it, and left out of the names an unknown one lists.
TEST(DesktopChooser, ABackEndNotBuiltIsPassedOverSayingSo) {
    // The xfce entry has neither an opener nor a description, so the chooser must check for that
    // before it calls either.
    const DesktopBackendEntry table[] = {
        {kSettings, family_bit(DesktopFamily::Gnome), nullptr, open_stand<kSettings>, drives_stand},
        {kXfce, family_bit(DesktopFamily::Xfce), nullptr, nullptr, nullptr},
        {kRoot, platform::kEveryFamily, has_display, open_stand<kRoot>, drives_stand},
    };
    struct Case {
        const char *xdg;
        const char *forced;  // NULL: unset
        const char *said;    // the one line that mentions xfce
        const char *chosen;
    };
    const Case cases[] = {
        {"XFCE", nullptr, "desktop: xfce was not built into this Halcyra", "root"},
        {"GNOME", "xfce",
         "HALCYRA_DESKTOP=xfce: xfce was not built into this Halcyra (built: settings, root); choosing as usual",
         "settings"},
        {"GNOME", nullptr, nullptr, "settings"},  // not the family's: not a word
        {"XFCE", "sway", "desktop: xfce was not built into this Halcyra", "root"},
    };
    for (const Case &c : cases) {
        Env xdg("XDG_CURRENT_DESKTOP", c.xdg);
        Env forced("HALCYRA_DESKTOP", c.forced);
        gOpened.clear();
        gFailing.clear();
        std::unique_ptr<platform::DesktopBackend> chosen;
        std::string said = stderr_of([&] { chosen = platform::choose_desktop({":5"}, table); });
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen->Name(), c.chosen) << c.xdg << " " << (c.forced ? c.forced : "");
        // Only one opener ran, the chosen one: the entry without an opener leaves no trace in
        // gOpened.
        EXPECT_EQ(joined(gOpened), c.chosen) << said;
        // Counts each line with the name in it, so a second message about xfce would fail the
        // test. In the sway case this also shows that the list of known names leaves xfce out.
        EXPECT_EQ(lines_with(said, "xfce"), c.said ? 1u : 0u) << said;
        if (c.said) {
            EXPECT_EQ(lines_with(said, c.said), 1u) << said;
        }
        if (c.forced && std::string(c.forced) == "sway") {
            EXPECT_EQ(lines_with(said, "names no desktop back end (known: settings, root)"), 1u) << said;
        }
    }
}

// The real table: its names, and what the chooser does with it where no
// desktop service answers (no session bus, no display).
TEST(DesktopChooser, TheTableNamesEveryBackEndOnceAndEndsWithMemory) {
    std::vector<std::string> names;
    for (const DesktopBackendEntry &entry : platform::desktop_backends()) names.push_back(entry.name);
    // Compares the order as well as the names, since the order decides which entry is tried first.
    EXPECT_EQ(joined(names), "gsettings xfconf plasma layer-shell x11root memory");
    const DesktopBackendEntry &last = platform::desktop_backends().back();
    // An entry for every family and without a condition is never passed over on those grounds, so
    // the walk of the table has a last resort.
    EXPECT_EQ(last.families, platform::kEveryFamily);
    EXPECT_EQ(last.present, nullptr);
}

TEST(DesktopChooser, WithoutASessionBusTheFamilysBackEndSaysWhyAndMemoryFollows) {
    // A new, empty directory stands in for the runtime directory, so that a session bus of the
    // machine running the test is not found through it.
    char runtime[] = "/tmp/halcyra-chooser-XXXXXX";
    ASSERT_NE(mkdtemp(runtime), nullptr);  // no bus socket in it
    Env bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    Env dir("XDG_RUNTIME_DIR", runtime);
    Env wayland("WAYLAND_DISPLAY", nullptr);
    struct Case {
        const char *xdg;
        const char *forced;
        const char *said;     // the failure's line
        const char *backend;  // the back end that says it
    };
    // A build without that back end says that instead.
    auto built = [](const std::string &name) {
        // A name that is missing from the table counts as not built, the same as an entry without
        // an opener.
        for (const DesktopBackendEntry &entry : platform::desktop_backends())
            if (name == entry.name) return entry.open != nullptr;
        return false;
    };
    // Each case is a copy, because the expected line may be replaced below.
    for (Case c : {Case{"XFCE", nullptr, "XFCE: ", "xfconf"},
                   Case{"KDE", nullptr, "cannot drive the Plasma desktop: ", "plasma"},
                   Case{"openbox", "plasma", "cannot drive the Plasma desktop: ", "plasma"},
                   Case{"openbox", "layer-shell", "WAYLAND_DISPLAY is not set", "layer-shell"},
                   Case{"openbox", "memory", nullptr, "memory"}}) {
        Env xdg("XDG_CURRENT_DESKTOP", c.xdg);
        Env forced("HALCYRA_DESKTOP", c.forced);
        // Has to live as long as c.said is used, since that may point into this string.
        std::string notBuilt = std::string(c.backend) + " was not built into this Halcyra";
        if (!built(c.backend)) c.said = notBuilt.c_str();
        std::unique_ptr<platform::DesktopBackend> chosen;
        std::string said = stderr_of([&] { chosen = platform::choose_desktop({}); });
        ASSERT_NE(chosen, nullptr) << c.xdg;
        EXPECT_STREQ(chosen->Name(), "memory") << c.xdg;
        if (c.said) {
            EXPECT_EQ(lines_with(said, c.said), 1u) << c.xdg << "\n" << said;
        }
        // Memory is chosen in each case, either after the other back end has failed or because it
        // was named. Only the latter may refer to HALCYRA_DESKTOP, which is checked next.
        EXPECT_EQ(lines_with(said, "desktop: chose memory"), 1u) << said;
        if (c.forced && !c.said) {
            EXPECT_EQ(lines_with(said, "as HALCYRA_DESKTOP says"), 1u) << said;
        }
    }
    std::filesystem::remove_all(runtime);
}

TEST(DesktopContract, MemoryNotifiesAnOutsideChangeAndNotItsOwnWrite) {
    platform::MemoryDesktop memory;
    EXPECT_TRUE(memory.NotifiesChanges());
    int calls = 0;
    memory.Set({1, 2, 3, 255});  // no notifier yet: nothing to call
    memory.SetChangeNotifier([&] { calls++; });
    ASSERT_TRUE(memory.Write({4, 5, 6, 255}));
    EXPECT_EQ(calls, 0);
    memory.Set({7, 8, 9, 255});
    EXPECT_EQ(calls, 1);
    platform::Result<rgb_color> got = memory.Read();
    ASSERT_TRUE(got) << got.Reason();
    EXPECT_EQ(got->red, 7);
    memory.SetChangeNotifier(nullptr);
    memory.Set({10, 11, 12, 255});
    EXPECT_EQ(calls, 1);
}

// What the user hears of a desktop that stops taking the colour: the first
// failed write's reason in the one trouble line, each new reason while the
// writes keep failing in a debug line, the first failed read's reason, and
// the write that works again.
TEST(DesktopReasons, AFailingDesktopSaysWhyOnceAndEachNewReasonUnderDebug) {
    class Gone : public platform::DesktopBackend {
    public:
        const char *Name() const override { return "gone"; }
        platform::Result<rgb_color> Read() override {
            if (!why.empty()) return platform::Failure{"the gone desktop shows nothing"};
            return colour;
        }
        platform::Result<void> Write(rgb_color c) override {
            if (!why.empty()) return platform::Failure{why};
            colour = c;
            return {};
        }
        std::string why;
        rgb_color colour{1, 2, 3, 255};
    };
    auto owned = std::make_unique<Gone>();
    Gone *gone = owned.get();
    platform::install_desktop(std::move(owned));
    const rgb_color ours{40, 50, 60, 255};
    // A tick of the Color Changer.
    auto tick = [&] {
        if (!same_rgb(platform::desktop_color(), ours)) platform::set_desktop_color(ours);
    };
    const std::string said = stderr_of([&] {
        tick();
        ASSERT_TRUE(same_rgb(gone->colour, ours));
        gone->why = "the gone service left the bus";
        for (int i = 0; i < 5; i++) tick();
        gone->why = "the gone service refused the colour";
        for (int i = 0; i < 5; i++) tick();
        gone->why.clear();
        gone->colour = {9, 9, 9, 255};
        tick();
    });
    // Installing another desktop deletes this one.
    EXPECT_TRUE(same_rgb(gone->colour, ours));
    platform::install_desktop(nullptr);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
    EXPECT_EQ(lines_with(said,
                         ": cannot set the desktop colour through gone (the gone service left the bus); trying "
                         "again when it changes"),
              1u)
        << said;
    EXPECT_EQ(
        lines_with(said, "desktop: gone still cannot set the desktop colour (the gone service refused the colour)"), 1u)
        << said;
    EXPECT_EQ(lines_with(said, "desktop: gone shows no colour it can name (the gone desktop shows nothing)"), 1u)
        << said;
    EXPECT_EQ(lines_with(said, "desktop: gone takes the desktop colour again"), 1u) << said;
}

TEST(DesktopContract, ABackEndDoesNotNotifyUnlessItSaysSo) {
    class Quiet : public platform::DesktopBackend {
    public:
        const char *Name() const override { return "quiet"; }
        platform::Result<rgb_color> Read() override { return platform::Failure{"nothing is shown"}; }
        platform::Result<void> Write(rgb_color) override { return {}; }
    };
    Quiet quiet;
    EXPECT_FALSE(quiet.NotifiesChanges());
}

}  // namespace
