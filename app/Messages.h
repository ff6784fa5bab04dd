// The messages the application takes from outside its window: the status
// icon's menu and its activation, and the methods of its service on the
// session bus (app/Remote.h). The pop-up menu's Quit is B_QUIT_REQUESTED,
// and so are the icon's and the service's.
#pragma once
#include <SupportDefs.h>

enum : uint32 {
    kShowWindow = 'show',     // shows the main window and brings it to the front
    kPauseChanger = 'paus',   // the Color Changer leaves the desktop alone
    kResumeChanger = 'resm',  // and takes it back with the colour of now
    kSetKeyColor = 'skey',    // "key", "color": strings as the caller gave them; answered
};
