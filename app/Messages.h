// The messages the application takes from outside its window: the status
// icon's menu and its activation. The pop-up menu's Quit is
// B_QUIT_REQUESTED, and so is the icon's.
#pragma once
#include <SupportDefs.h>

enum : uint32 {
    kShowWindow = 'show',     // shows the main window and brings it to the front
    kPauseChanger = 'paus',   // the Color Changer leaves the desktop alone
    kResumeChanger = 'resm',  // and takes it back with the colour of now
};
