// The icon in the desktop's status area: the theme's icon "halcyra", the
// title "Halcyra", a tooltip with the colour of now, and a menu of Show,
// Pause or Resume, and Quit in the current language. Activating it shows the
// window. Used on the application's thread.
#pragma once
#include <SupportDefs.h>

// Makes the icon and offers it to the session's hosts (ReadyToRun); without
// a session bus there is none, and nothing is said.
void show_status_icon();
// Takes the icon off the bus (the application's end).
void delete_status_icon();
// The menu in language n (0-2).
void relabel_status_icon(int32 n);
// The second item says Resume while paused, Pause otherwise.
void status_icon_paused(bool paused);
// The tooltip shows rgb, 0xRRGGBB.
void status_icon_colour(uint32 rgb);
