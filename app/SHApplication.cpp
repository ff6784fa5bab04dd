// The application object: start-up, shutdown, About, and the messages of the
// pop-up menu.
#include "app/SHApplication.h"

#include <Alert.h>
#include <Message.h>
#include <OS.h>
#include <Report.h>

#include "app/Lang.h"
#include "app/Settings.h"
#include "engine/KeyColors.h"
#include "engine/Shared.h"
#include "threads/BitmapDrawer.h"
#include "threads/ColorChanger.h"
#include "ui/SHMainWindow.h"
#include "ui/Strings.h"

namespace {

// An information alert from three entries of the string table, in the
// current language, shown without waiting.
void show_alert(TextEntry title, TextEntry message, TextEntry button) {
    BAlert *alert = new BAlert(tr(title), tr(message), tr(button), nullptr, nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    alert->Go();
}

}  // namespace

SHApplication::SHApplication() : BApplication("application/x-vnd.veltharn-skyhue") { Run(); }

SHApplication::~SHApplication() {}

void SHApplication::ReadyToRun() {
    if (!LoadSettings()) set_default_settings();

    ccsem = create_sem(0, "Color Changer sem");
    cwsem = create_sem(0, "Color Changer wake");
    mpsem = create_sem(1, "Mouse Poller sem");
    bdsem = create_sem(1, "Bitmap Data access");
    blsem = create_sem(0, "Bitmap thread locker");
    bpsem = create_sem(1, "Bitmap lock protector");

    changer_thread = spawn_thread(shthread, "Color Changer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(changer_thread);
    drawer_thread = spawn_thread(bitmapthread, "Bitmap Drawer", B_NORMAL_PRIORITY, nullptr);
    resume_thread(drawer_thread);

    apply_start_rule();

    // The window lets both worker threads go and shows itself.
    langitem.window = new SHMainWindow();
}

void SHApplication::MessageReceived(BMessage *message) {
    switch (message->what) {
        case 'lang': lang_message(message); break;
        case 'save': SaveSettings(false); break;
        default: BApplication::MessageReceived(message); break;
    }
}

bool SHApplication::QuitRequested() {
    acquire_sem(ccsem);
    kill_thread(changer_thread);
    release_sem(ccsem);

    acquire_sem(bpsem);
    kill_thread(drawer_thread);
    release_sem(bpsem);

    SaveSettings(true);
    return true;
}

void SHApplication::AboutRequested() { show_alert(kAboutTitle, kAboutText, kAboutButton); }

bool SHApplication::LoadSettings() { return load_settings(); }

void SHApplication::SaveSettings(bool silent) {
    std::string trouble;
    SaveResult result = save_settings(&trouble);
    // At quit no alert is shown: standard error is where the user learns of it.
    if (silent) {
        if (result != SaveResult::Saved) report_trouble("cannot save settings: %s", trouble.c_str());
        return;
    }
    if (result == SaveResult::NoDirectory)
        show_alert(kNoDirectoryTitle, kNoDirectoryText, kSettingsAlertButton);
    else if (result == SaveResult::WriteError)
        show_alert(kWriteErrorTitle, kWriteErrorText, kSettingsAlertButton);
}
