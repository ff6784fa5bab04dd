// Beyond the Be API: a message to a looper whenever a file is replaced,
// written, created or removed (as a save that renames a new file over it
// does), so that a program follows a file another process writes.
//
//     int32 watch = watch_file("/home/u/.config/Tool prefs", be_app, 'pref');
//     ...
//     case 'pref': reload(); break;
//     ...
//     stop_watching_file(watch);
//
// The file's directory is watched, so a file that does not exist yet is
// watched as well; the directory must exist. Several changes close together
// may come as one message.
#pragma once
#include "SupportDefs.h"

class BLooper;

// Starts watching path: returns a watch id (>= 0), or B_ENTRY_NOT_FOUND when
// its directory does not exist, B_NO_MEMORY / B_ERROR when no watch can be
// made. The message `what` is posted to target from a thread of the
// platform's own; target must outlive the watch.
int32 watch_file(const char *path, BLooper *target, uint32 what);

// Ends a watch: once it returns, no further message of it is posted.
void stop_watching_file(int32 watch);
