// The application object: start-up, shutdown, About, and the messages of the
// pop-up menu.
#include "app/SHApplication.h"

#include <Alert.h>
#include <FileWatch.h>
#include <FindDirectory.h>
#include <Message.h>
#include <OS.h>
#include <Path.h>
#include <Report.h>
#include <Service.h>

#include "app/Lang.h"
#include "app/Messages.h"
#include "app/Remote.h"
#include "app/SHStatusIcon.h"
#include "app/Settings.h"
#include "app/SunChoice.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "threads/BitmapDrawer.h"
#include "threads/ColorChanger.h"
#include "ui/Remote.h"
#include "ui/SHMainWindow.h"
#include "ui/Strings.h"

namespace {

// How long the quit waits for the two workers to be outside their work on
// the screen: a desktop write and a redraw take milliseconds.
constexpr bigtime_t kStopBound = 1000000;

// An information alert from three entries of the string table, in the
// current language, shown without waiting.
void show_alert(TextEntry title, TextEntry message, TextEntry button) {
    BAlert *alert = new BAlert(tr(title), tr(message), tr(button), nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    alert->Go();
}

// Shows the main window, hidden or held off the screen, and brings it to
// the front.
void show_main_window() {
    BWindow *window = langitem.window;
    if (window != nullptr && window->Lock()) {
        if (window->IsHidden()) window->Show();
        window->Unlock();
    }
    activate_application();
    publish_window_visible(true);
}

// The Color Changer lets the desktop be while paused, and its next pass,
// made at once, shows the desktop in the miniature; Resume puts the colour
// of now back at once.
void set_paused(bool now) {
    if (relaxed_load(paused) == now) return;
    relaxed_store(paused, now);
    if (!now) relaxed_store(ticks, 0);
    release_sem(cwsem);
    status_icon_paused(now);
    publish_paused();
}

}  // namespace

void create_semaphores() {
    ccsem = create_sem(0, "Color Changer sem");
    cwsem = create_sem(0, "Color Changer wake");
    mpsem = create_sem(1, "Mouse Poller sem");
    bdsem = create_sem(1, "Bitmap Data access");
    blsem = create_sem(0, "Bitmap thread locker");
    bpsem = create_sem(1, "Bitmap lock protector");
}

SHApplication::SHApplication() : BApplication(kSignature) { Run(); }

SHApplication::~SHApplication() {
    if (sun_watch >= 0) stop_watching_file(sun_watch);
    delete_status_icon();
}

void SHApplication::FollowSunChoice() {
    const SunChoice choice = load_sun_choice();
    apply_sun_choice(choice);
    publish_sun(choice);
    // The Color Changer looks at the clock at its next pass, as after a
    // stored key colour.
    relaxed_store(ticks, 0);
    release_sem(cwsem);
}

void SHApplication::ReadyToRun() {
    if (!LoadSettings()) {
        set_default_settings();
        // A first run speaks the language of the user's locale.
        if (settings_file_missing()) relaxed_store(language, locale_language());
    }

    // Key times by the sun, when chosen (--sun); a change of the choice by
    // another process is followed at once.
    const SunChoice sun = load_sun_choice();
    apply_sun_choice(sun);
    publish_sun(sun);
    // Today's key times change with the date; the Color Changer sees it.
    changer_new_sun_day = publish_key_times;
    BPath settingsDir;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &settingsDir, false) == B_OK &&
        settingsDir.Append(kSunFileName) == B_OK)
        sun_watch = watch_file(settingsDir.Path(), this, 'sunf');

    create_semaphores();

    changer_thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(changer_thread);
    drawer_thread = spawn_thread(bitmapthread, "Bitmap Drawer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(drawer_thread);

    apply_start_rule();

    // The window lets both worker threads go and shows itself.
    SHMainWindow *window = new SHMainWindow();
    langitem.window = window;
    // A hidden start lives on without its window: closing it hides it.
    window->HideOnClose(is_hidden_launch());
    show_status_icon();
    start_remote(this, !is_hidden_launch());
}

void SHApplication::MessageReceived(BMessage *message) {
    switch (message->what) {
        case 'lang': lang_message(message); break;
        case 'save': SaveSettings(false); break;
        case kShowWindow:
        case B_SILENT_RELAUNCH: show_main_window(); break;
        case kPauseChanger: set_paused(true); break;
        case kResumeChanger: set_paused(false); break;
        case kColourOfNow: {
            const uint32 rgb = (uint32)message->GetInt32("rgb", 0);
            status_icon_colour(rgb);
            publish_color(rgb_color{(uint8)(rgb >> 16), (uint8)(rgb >> 8), (uint8)rgb, 255});
            break;
        }
        case kSetKeyColor: SetKeyColor(message); break;
        case 'sunf': FollowSunChoice(); break;
        default: BApplication::MessageReceived(message); break;
    }
}

bool SHApplication::QuitRequested() {
    // First, so that a worker held up by a display that does not answer
    // cannot cost the settings.
    SaveSettings(true);

    // Each worker is killed holding the semaphore that it holds around its
    // work on the screen, so that it never dies inside that work. One that
    // has not let go of it within the bound is waiting inside that work for
    // a display that does not answer: it is killed there all the same, which
    // ends it only at its next wait, after that work, and the windows it
    // draws in are kept until it has ended.
    const bigtime_t until = system_time() + kStopBound;
    bool held = acquire_sem_etc(ccsem, 1, B_ABSOLUTE_TIMEOUT, until) == B_OK;
    if (!held) report_debug("the Color Changer did not let go of its semaphore in time");
    kill_thread(changer_thread);
    if (held) release_sem(ccsem);

    held = acquire_sem_etc(bpsem, 1, B_ABSOLUTE_TIMEOUT, until) == B_OK;
    if (!held) report_debug("the Bitmap Drawer did not let go of its semaphore in time");
    kill_thread(drawer_thread);
    if (held) release_sem(bpsem);
    return true;
}

void SHApplication::SetKeyColor(BMessage *message) {
    std::string key, text;
    message->FindString("key", &key);
    message->FindString("color", &text);
    const int32 hour = key_hour(key.c_str());
    rgb_color color;
    std::string trouble;
    if (hour < 0)
        trouble = "unknown key '" + key + "': midnight, sunrise, noon or sunset";
    else if (!parse_hex_color(text.c_str(), &color))
        trouble = "'" + text + "' is not a colour #rrggbb";
    else if (relaxed_load(mode) == 2 && (hour == 6 || hour == 18))
        trouble = "with 2 colours " + key + " follows midnight and noon; choose 3 or 4 colours to set it";
    if (!trouble.empty()) {
        BMessage error(B_SERVICE_ERROR);
        error.AddString("error", B_SERVICE_INVALID_ARGS);
        error.AddString("message", trouble.c_str());
        message->SendReply(&error);
        return;
    }
    // The window sets it as its sliders' edit does, and answers.
    BMessage edit(*message);
    edit.AddInt32("hour", hour);
    edit.AddInt32("rgb", (color.red << 16) | (color.green << 8) | color.blue);
    if (langitem.window) langitem.window->PostMessage(&edit);
}

void SHApplication::AboutRequested() { show_alert(kAboutTitle, kAboutText, kAboutButton); }

bool SHApplication::LoadSettings() { return load_settings(); }

void SHApplication::SaveSettings(bool silent) {
    const SaveResult result = save_settings();
    if (result) return;
    const char *trouble = result.trouble.c_str();
    // At quit no alert is shown: standard error is where the user learns of
    // it, unless the start has told already. After the Save item the alert
    // says that it failed, and standard error why.
    if (silent) {
        if (!result.said) report_trouble("cannot save settings: %s", trouble);
        return;
    }
    report_trouble("cannot save settings: %s", trouble);
    if (result.outcome == SaveOutcome::NoDirectory)
        show_alert(kNoDirectoryTitle, kNoDirectoryText, kSettingsAlertButton);
    else if (result.outcome == SaveOutcome::WriteError)
        show_alert(kWriteErrorTitle, kWriteErrorText, kSettingsAlertButton);
}
