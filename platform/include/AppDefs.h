// Message codes of the application and interface kits.
#pragma once
#include "SupportDefs.h"

enum : uint32 {
    B_ABOUT_REQUESTED = '_ABR',
    B_QUIT_REQUESTED = '_QRQ',
    B_READY_TO_RUN = '_RTR',
    B_SILENT_RELAUNCH = '_AR1',
    B_KEY_DOWN = '_KYD',
    B_KEY_UP = '_KYU',
    B_MOUSE_DOWN = '_MDN',
    B_MOUSE_UP = '_MUP',
    B_MOUSE_MOVED = '_MMV',
    B_SCREEN_CHANGED = '_SCH',
    B_WINDOW_ACTIVATED = '_ACT',
    B_WINDOW_MOVED = '_WMV',
    B_WINDOW_RESIZED = '_WRS',
    B_SIMPLE_DATA = 'DATA',
    B_REPLY = 'RPLY',
    B_NO_REPLY = 'NONE',
};

// Mouse buttons (field "buttons" of mouse messages, GetMouse).
enum {
    B_PRIMARY_MOUSE_BUTTON = 0x01,
    B_SECONDARY_MOUSE_BUTTON = 0x02,
    B_TERTIARY_MOUSE_BUTTON = 0x04,
};

// Modifier keys (field "modifiers").
enum {
    B_SHIFT_KEY = 0x00000001,
    B_COMMAND_KEY = 0x00000002,
    B_CONTROL_KEY = 0x00000004,
    B_CAPS_LOCK = 0x00000008,
    B_OPTION_KEY = 0x00000040,
};
