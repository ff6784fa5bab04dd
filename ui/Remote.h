// What the running program shows of itself on the session bus: the key
// colours by name, colours as "#rrggbb", and the service's properties, set
// where the program changes what they say (app/Remote.h publishes the
// service).
#pragma once
#include <string>

#include <GraphicsDefs.h>
#include <SupportDefs.h>

// The key colours as the service and the command line name them, and the
// hour of each (engine/KeyColors.h).
struct KeyName {
    const char *name;
    int32 hour;
};
inline constexpr KeyName kKeyNames[4] = {{"midnight", 0}, {"sunrise", 6}, {"noon", 12}, {"sunset", 18}};
// The hour of a key name, -1 for none.
int32 key_hour(const char *name);

// "#rrggbb", lower case.
std::string hex_color(rgb_color color);
// Exactly "#" and six hexadecimal digits (either case); false for anything
// else, *color untouched.
bool parse_hex_color(const char *text, rgb_color *color);

// The properties, each set when what it says changes (from any thread;
// nothing is sent when the value is the one already shown).
void publish_key_colors();            // KeyColors, from the four key colours
void publish_mode();                  // Mode
void publish_color(rgb_color color);  // Color: the colour of the day now
void publish_paused();                // Paused
void publish_window_visible(bool visible);
