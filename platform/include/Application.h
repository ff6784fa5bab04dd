// BApplication: the application's looper, run on the calling thread.
//
// SIGTERM, SIGINT and SIGHUP are turned into one B_QUIT_REQUESTED posted to
// the application (through a self-pipe; nothing is done inside the handler),
// so a logout or Ctrl-C takes the normal quit path. So is the loss of the
// display. The application catches them while it exists, unless
// prepare_application_process has caught them for the whole process.
//
// When QuitRequested returns true the loop ends; then the application waits
// for the threads kill_thread has killed and not yet seen end, quits and
// deletes its remaining windows (each view's DetachedFromWindow runs), ends
// the display and the desktop, and Run returns.
//
// The constructor opens the display and applies the executable's launch
// flags. It ends the process itself, in one place, in two cases: when no
// display can be opened (one line on standard error, status 1), and when
// another instance holds the display (one line on standard output, status 0;
// see platform/app/Launch.h). Either happens before ReadyToRun, with nothing
// of the program read or written.
#pragma once
#include "Looper.h"

class BWindow;

class BApplication : public BLooper {
public:
    explicit BApplication(const char *signature);
    virtual ~BApplication();

    virtual thread_id Run();  // runs the loop on the calling thread; returns when it ends
    virtual void Quit();
    virtual bool QuitRequested();  // base: asks every window; true when all agree
    virtual void ReadyToRun();
    virtual void AboutRequested();
    virtual void MessageReceived(BMessage *message);
    virtual void DispatchMessage(BMessage *message, BHandler *target);

    const char *Signature() const;
    int32 CountWindows() const;

protected:
    virtual void LoopStarted();

private:
    struct AppImpl;
    std::unique_ptr<AppImpl> fAppImpl;
};

extern BApplication *be_app;

// Beyond the Be API: a launch without a window on screen. Set before the
// application object is made, the application starts as usual -- its
// windows are made, run and draw -- but puts none of them on the screen
// until another launch on the same display asks it to come to the front, as
// a second launch of a single-launch application does; from then on its
// windows show as usual. A hidden launch that finds the application already
// running there ends as a second launch does, without bringing the running
// one to the front.
void set_hidden_launch(bool hidden);
// Whether set_hidden_launch asked for one.
bool is_hidden_launch();

// Beyond the Be API: brings the running application to the front as a
// second launch does -- what a hidden launch held goes on the screen, and
// the window that had the focus last is raised and activated. For a request
// that comes from elsewhere (the session bus, a status icon). A window the
// application has hidden stays hidden: Show it first. Another launch's
// request also arrives as a B_SILENT_RELAUNCH message, after the windows
// were brought forward.
void activate_application();

// Beyond the Be API: puts back the desktop settings that the desktop back
// ends recorded before they first changed them (one line on standard output
// per value). Refuses, with one line on standard error, while an
// application of SIGNATURE runs on this display for this user: it would set
// its own again at once. The result is the exit status: 0 when everything
// recorded was put back, or nothing was recorded; 1 otherwise.
int restore_desktop_settings(const char *signature);

// For every process of the program, first thing in main: standard input,
// output and error that are closed are opened on /dev/null, so that no file
// opened later takes their numbers. Signals are left as they are, so a
// command that ends without starting the application stops at Ctrl+C like
// any other.
void prepare_standard_streams();

// For a process that is to be its application's (call it once it is known
// that the application will start, before anything else of it runs): the
// standard streams as prepare_standard_streams does; SIGTERM, SIGINT and
// SIGHUP are caught (and let through, should the launcher have blocked them)
// from here on for the rest of the process, and
// one that arrives before the application exists becomes its first quit
// request. Once the application's loop is asked to end, the process ends
// within a few seconds: the windows, display and desktop that have not let
// go by then (a display that does not answer) are left to the end of the
// process, which ends with status 0. QuitRequested saves what must be kept
// before anything that may wait.
void prepare_application_process();
