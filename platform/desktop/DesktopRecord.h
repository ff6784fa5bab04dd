// The user's own desktop settings, kept from before a back end first changed
// them.
//
// A back end that changes a desktop setting other than the colour itself (a
// picture option, a picture path, a wallpaper plugin) first records the value
// it found there. A value already recorded is never replaced, not by this run
// and not by a later one, so the record always holds what the user had before
// Halcyra ran, never what Halcyra set. `halcyra --restore-desktop` writes the
// recorded values back and then forgets them.
//
// The record is one small text file, $XDG_STATE_HOME/halcyra/desktop-settings
// ($HOME/.local/state when XDG_STATE_HOME is unset or not absolute), rewritten
// atomically (a new file renamed over the old) under a lock, so that two
// instances on two displays never lose each other's lines. Each line is
//     BACKEND <tab> KEY <tab> VALUE
// with backslash, tab and line feed written as \\, \t and \n; a line of any
// other shape is ignored. Lines starting with '#' are comments.
//
// Safe to call from any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct RecordedSetting {
    std::string backend;  // the back end's name: "gsettings", "xfconf", "plasma", ...
    std::string key;      // what the back end needs to find the setting again
    std::string value;    // the user's value, as the back end will write it back
};

// The record's path; "" when neither XDG_STATE_HOME nor HOME gives one.
std::string desktop_record_path();

// Records VALUE as the user's own for KEY of BACKEND, unless that key is
// recorded already (then the record is left as it is). True when the key is
// recorded afterwards; false with *why when the record could not be written.
// Cheap after the first call for a key: the process remembers what it wrote.
bool record_desktop_setting(const std::string &backend, const std::string &key, const std::string &value,
                            std::string *why);

// Everything recorded, in the order it was recorded. Empty when there is no
// record (or it cannot be read: *why says so when given).
std::vector<RecordedSetting> recorded_desktop_settings(std::string *why = nullptr);

// Removes what is recorded for BACKEND (every back end when BACKEND is
// empty); the file goes when nothing is left in it. False with *why when the
// record could not be rewritten.
bool forget_desktop_settings(const std::string &backend, std::string *why);

}  // namespace platform
