// The application object in-process on the headless display: start-up from
// the settings file, the worker threads, the messages of the pop-up menu,
// the alerts, and the quit that saves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Alert.h>
#include <Application.h>
#include <Handler.h>
#include <Menu.h>
#include <MenuItem.h>
#include <Message.h>
#include <OS.h>
#include <RadioButton.h>
#include <StringView.h>
#include <Window.h>

#include "app/DisplayHooks.h"
#include "app/SHApplication.h"
#include "app/Settings.h"
#include "desktop/Desktop.h"
#include "display/headless/HeadlessPresenter.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "interface/WindowPrivate.h"
#include "kernel/KernelInternal.h"
#include "support/Files.h"
#include "support/SettingsFile.h"
#include "support/WaitUntil.h"
#include "ui/SHColorControl.h"
#include "ui/Strings.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using platform::headless::HeadlessPresenter;

using halcyra_test::settings;
const std::string kDefaults = halcyra_test::default_settings();

using halcyra_test::read_file;

std::set<std::string> thread_names() {
    std::set<std::string> names;
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.insert(name);
    }
    return names;
}

// Tells when the application has handled everything posted before it.
class Fence : public BHandler {
public:
    Fence() : BHandler("fence"), sem(create_sem(0, "fence")) {}
    ~Fence() override { delete_sem(sem); }
    void MessageReceived(BMessage *) override { release_sem(sem); }
    sem_id sem;
};

struct AlertSeen {
    std::string title, text, button;
    bool operator==(const AlertSeen &) const = default;
};
std::ostream &operator<<(std::ostream &out, const AlertSeen &a) {
    return out << "{" << a.title << " | " << a.text << " | " << a.button << "}";
}

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/halcyra-app-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        file = dir / "Halcyra settings";
        screen = platform::headless::install(platform::application_presenter_hooks(), 1024, 768, B_RGB32);
    }
    void TearDown() override {
        if (app.joinable()) quit();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void write_settings(const std::string &s) { std::ofstream(file, std::ios::binary) << s; }

    // Runs the application on its own thread and waits until start-up has
    // ended: the main window is on the screen and ReadyToRun has returned.
    void start() {
        ended = false;
        app = std::thread([this] {
            { SHApplication application; }
            ended = true;
        });
        BWindow *main = nullptr;
        halcyra_test::wait_until(
            [&] {
                for (BWindow *w : screen->Windows())
                    if (dynamic_cast<BAlert *>(w) == nullptr) main = w;
                return main != nullptr;
            },
            10s);
        ASSERT_NE(main, nullptr) << "no main window";
        // ReadyToRun runs with the application locked.
        ASSERT_TRUE(be_app->Lock());
        be_app->Unlock();
        fence = new Fence;
        be_app->Lock();
        be_app->AddHandler(fence);
        be_app->Unlock();
    }
    // Waits until the application has handled what was posted to it.
    void settle() {
        BMessage m('fnce');
        ASSERT_EQ(be_app->PostMessage(&m, fence), B_OK);
        ASSERT_EQ(acquire_sem_etc(fence->sem, 1, B_RELATIVE_TIMEOUT, 5000000), B_OK);
    }
    void post(BMessage message) {
        ASSERT_EQ(be_app->PostMessage(&message), B_OK);
        settle();
    }
    void post_lang(int32 n) {
        BMessage m('lang');
        m.AddInt32("lang", n);
        post(m);
    }
    // The slots of langitem keep pointing at the widgets of the window that
    // is gone (as after a real quit); the next start fills them again.
    void quit() {
        post_quit();
        wait_ended();
    }
    void post_quit() {
        be_app->Lock();
        be_app->RemoveHandler(fence);
        be_app->Unlock();
        delete fence;
        fence = nullptr;
        be_app->PostMessage(B_QUIT_REQUESTED);
    }
    void wait_ended() {
        // Bounded: a program that never ends would leave join() waiting
        // for ever, and the binary with it.
        if (!halcyra_test::wait_until([&] { return ended.load(); }, 20s)) {
            ADD_FAILURE() << "the application did not end after B_QUIT_REQUESTED";
            std::_Exit(1);
        }
        app.join();
    }

    // The alerts on the screen, oldest first.
    std::vector<AlertSeen> alerts() {
        std::vector<AlertSeen> seen;
        for (BWindow *w : screen->Windows()) {
            auto *alert = dynamic_cast<BAlert *>(w);
            HeadlessPresenter::WindowInfo info;
            if (alert == nullptr || !screen->Info(w, &info) || !info.shown) continue;
            alert->Lock();
            seen.push_back({info.spec.title, alert->Text(), alert->CountButtons() ? alert->ButtonLabel(0) : ""});
            alert->Unlock();
        }
        return seen;
    }

    // The values shown by sliders of the main window, by slider index.
    std::vector<int32> slider_values() {
        std::vector<int32> values(27, -1);
        BWindow *window = langitem.window;
        window->Lock();
        for (BView *v : platform::window_views(window)) {
            auto *slider = dynamic_cast<SHColorControl *>(v);
            int32 index = -1;
            if (slider && slider->Message() && slider->Message()->FindInt32("color", &index) == B_OK && index >= 0 &&
                index < 27)
                values[index] = slider->Value();
        }
        window->Unlock();
        return values;
    }

    fs::path dir, file;
    HeadlessPresenter *screen = nullptr;
    std::thread app;
    std::atomic<bool> ended{false};  // the application thread is done
    Fence *fence = nullptr;
};

TEST_F(Application, ARejectedFileMeansDefaultsAndQuitSavesThem) {
    // Rejected only at its fourteenth value.
    write_settings(settings(4, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 256}));
    start();
    EXPECT_EQ(settings_text(), kDefaults);
    std::set<std::string> names = thread_names();
    EXPECT_TRUE(names.count("Color Changer"));
    EXPECT_TRUE(names.count("Bitmap Drawer"));
    EXPECT_TRUE(alerts().empty());
    quit();
    EXPECT_EQ(read_file(file), kDefaults);
    names = thread_names();
    EXPECT_FALSE(names.count("Color Changer"));
    EXPECT_FALSE(names.count("Bitmap Drawer"));
}

TEST_F(Application, TheStartRuleIsAppliedBeforeTheWindowIsBuilt) {
    // Mode 3 with 6 AM and 6 PM apart: both become their average.
    write_settings(settings(3, 0, {1, 2, 3, 255, 0, 0, 9, 8, 7, 0, 0, 255}));
    start();
    std::vector<int32> v = slider_values();
    // Sliders 6-14: the three-colour panel, midnight, 6:00, noon.
    EXPECT_EQ(std::vector<int32>(v.begin() + 6, v.begin() + 15), (std::vector<int32>{1, 2, 3, 127, 0, 127, 9, 8, 7}));
    quit();
    EXPECT_EQ(read_file(file), settings(3, 0, {1, 2, 3, 127, 0, 127, 9, 8, 7, 127, 0, 127}));
}

TEST_F(Application, SaveWritesAndKeepsRunning) {
    start();
    post(BMessage('save'));
    EXPECT_EQ(read_file(file), kDefaults);
    EXPECT_TRUE(alerts().empty());
    // Still answering.
    post_lang(2);
    EXPECT_EQ(language, 2);
}

TEST_F(Application, FailedSavesShowAnAlertInTheCurrentLanguageAndSayWhyOnStandardError) {
    start();
    post_lang(1);
    std::string said;
    {
        halcyra_test::StderrCapture capture;
        // The settings directory goes away.
        fs::remove_all(dir);
        post(BMessage('save'));
        EXPECT_EQ(alerts(), (std::vector<AlertSeen>{{text[1 + 3 * 16], text[1 + 3 * 17], "Dommage"}}));
        // A directory where the file should be: the file cannot be written.
        fs::create_directories(file);
        post_lang(0);
        post(BMessage('save'));
        said = capture.Text();
    }
    EXPECT_EQ(alerts(),
              (std::vector<AlertSeen>{{"Repertoire non trouv\u00E9", text[1 + 3 * 17], "Dommage"},
                                      {"File write error", "Error while trying to save preferences", "Too Bad"}}));
    // What the alerts do not say.
    EXPECT_EQ(said, std::string(program_invocation_short_name) +
                        ": cannot save settings: the settings directory was not found\n" +
                        program_invocation_short_name + ": cannot save settings: " + file.string() +
                        " is not a regular file\n");
}

TEST_F(Application, SilentSavesShowNothing) {
    start();
    fs::remove_all(dir);
    auto *application = static_cast<SHApplication *>(be_app);
    std::string said;
    {
        // Each failure is one line on standard error instead.
        halcyra_test::StderrCapture capture;
        ASSERT_TRUE(application->Lock());
        application->SaveSettings(true);
        application->Unlock();
        fs::create_directories(file);
        ASSERT_TRUE(application->Lock());
        application->SaveSettings(true);
        application->Unlock();
        said = capture.Text();
    }
    EXPECT_NE(said.find(": cannot save settings: the settings directory was not found\n"), std::string::npos) << said;
    EXPECT_NE(said.find(": cannot save settings: " + file.string() + " is not a regular file\n"), std::string::npos)
        << said;
    // A file where the settings directory should be: said so.
    fs::remove_all(dir);
    std::ofstream(dir) << "not a directory\n";
    {
        halcyra_test::StderrCapture capture;
        ASSERT_TRUE(application->Lock());
        application->SaveSettings(true);
        application->Unlock();
        said = capture.Text();
    }
    EXPECT_NE(said.find(": cannot save settings: " + dir.string() + " is not a directory\n"), std::string::npos)
        << said;
    fs::remove(dir);
    fs::create_directories(file);
    settle();
    EXPECT_TRUE(alerts().empty());
    // And the quit, with nowhere to save, still ends the loop.
    quit();
    EXPECT_TRUE(fs::is_directory(file));
}

// A quit saves first: a Color Changer held inside its work on the screen
// (here by the window's lock, which the test holds as a display that does
// not answer would) costs neither the settings nor the end, which comes once
// the Color Changer lets go; the window is not deleted under it meanwhile.
TEST_F(Application, AQuitSavesFirstWhileTheColorChangerIsHeldInsideItsWork) {
    start();
    BWindow *window = langitem.window;
    platform::MemoryDesktop *desktop = screen->Desktop();
    // The Color Changer's first pass over (it wrote the day's colour and let
    // go of ccsem, which it holds for a whole pass), so that the pass below
    // is the one the other program's colour starts.
    halcyra_test::wait_until([&] { return desktop->Writes() > 0; }, 10s);
    ASSERT_GT(desktop->Writes(), 0) << "the Color Changer never set the day's colour";
    ASSERT_EQ(acquire_sem_etc(ccsem, 1, B_RELATIVE_TIMEOUT, 10000000), B_OK);
    release_sem(ccsem);
    const int32 writes = desktop->Writes();
    ASSERT_TRUE(window->Lock());
    // Another program's colour: the Color Changer puts the day's back, then
    // waits, holding ccsem, for the window to redraw the miniature.
    desktop->Set({1, 2, 3, 255});
    const bool held = halcyra_test::wait_until([&] { return desktop->Writes() > writes; }, 10s);
    bool saved = false, killed = false;
    if (held) {
        post_quit();
        saved = halcyra_test::wait_until([&] { return halcyra_test::read_file(file) == kDefaults; }, 5s);
        // The quit waited a while for ccsem, then killed the Color Changer
        // where it waits: it ends once it comes out.
        killed =
            saved && halcyra_test::wait_until([] { return platform::wait_for_killed_threads(system_time()) > 0; }, 10s);
        EXPECT_FALSE(ended.load());
    }
    window->Unlock();
    EXPECT_TRUE(held) << "the Color Changer did not put its colour back";
    EXPECT_TRUE(saved) << "not saved while the Color Changer was held";
    EXPECT_TRUE(killed) << "the Color Changer was not killed where it waits";
    if (held) wait_ended();
    EXPECT_EQ(halcyra_test::read_file(file), kDefaults);
}

TEST_F(Application, AboutFollowsTheLanguage) {
    start();
    const std::string message = text[3 * 14];
    post(BMessage(B_ABOUT_REQUESTED));
    post_lang(2);
    post(BMessage(B_ABOUT_REQUESTED));
    post_lang(1);
    post(BMessage(B_ABOUT_REQUESTED));
    EXPECT_EQ(alerts(), (std::vector<AlertSeen>{{"About Halcyra", message, "OK"},
                                                {"Over Halcyra", text[2 + 3 * 14], "OK"},
                                                {"\u00C0 Propos de Halcyra", message, "Fermer"}}));
}

TEST_F(Application, ALanguageSwitchIsSavedAtQuit) {
    start();
    post_lang(1);
    langitem.window->Lock();
    EXPECT_STREQ(langitem.radio[0]->Label(), "2 couleurs");
    langitem.window->Unlock();
    quit();
    EXPECT_EQ(read_file(file), settings(3, 1, {0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255}));
}

TEST_F(Application, AStartShowsEveryTextInTheSavedLanguage) {
    write_settings(settings(3, 1, {0, 0, 0, 0, 0, 255, 224, 224, 255, 0, 0, 255}));
    start();
    EXPECT_EQ(language, 1);
    langitem.window->Lock();
    EXPECT_STREQ(langitem.radio[2]->Label(), "4 couleurs");
    EXPECT_STREQ(langitem.label[7]->Text(), "matin");
    langitem.window->Unlock();
    EXPECT_STREQ(langitem.menuitem[2]->Label(), "Sauvegarder");
    EXPECT_TRUE(langitem.langmenu->ItemAt(1)->IsMarked());
    EXPECT_STREQ(langitem.langmenu->ItemAt(2)->Label(), "Hollandais");
}

}  // namespace
