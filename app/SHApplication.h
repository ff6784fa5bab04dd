#pragma once
#include <Application.h>

// The application signature, handed to BApplication.
inline constexpr char kSignature[] = "application/x-vnd.veltharn-skyhue";
// Creates the five semaphores of engine/Shared.h with their start-up counts
// and names, as ReadyToRun does.
void create_semaphores();

class SHApplication : public BApplication {
public:
    SHApplication();  // runs the message loop; returns when it has ended
    virtual ~SHApplication();

    virtual void MessageReceived(BMessage *message);
    virtual bool QuitRequested();
    virtual void ReadyToRun();
    virtual void AboutRequested();

    bool LoadSettings();
    void SaveSettings(bool silent);
    // Reads the key times by the sun again ('sunf', when its file changed).
    void FollowSunChoice();

    // A key colour set from outside (app/Messages.h, kSetKeyColor).
    void SetKeyColor(BMessage *message);

private:
    int32 sun_watch = -1;
    thread_id changer_thread = -1;
    thread_id drawer_thread = -1;
};
