// The user's own desktop settings, kept from before a back end changed them.
//
// A back end that changes a desktop setting of the user's (a picture option,
// a picture path, a wallpaper plugin, the user's own colour) first records
// the value it found there. What it finds is either the user's or what
// Halcyra set itself (in this run or an earlier one); only the back end can
// tell which. A value it knows to be the user's replaces the one recorded
// (RecordAs::Latest), so the record holds the user's latest own choice; a
// value that may be Halcyra's own is recorded only when the key is not
// recorded yet (RecordAs::First). `halcyra --restore-desktop` writes the
// recorded values back and forgets each once it reads back as written.
//
// The record is one small text file, $XDG_STATE_HOME/halcyra/desktop-settings
// (.local/state below the home when XDG_STATE_HOME is unset or not absolute:
// storage/Directories.h), rewritten atomically (a new file renamed over the
// old) under a lock, so that two instances on two displays never lose each
// other's lines. Each line is
//     BACKEND <tab> KEY <tab> VALUE
// with backslash, tab and line feed written as \\, \t and \n. Lines starting
// with '#' are comments. A line of any other shape is damaged: it is said
// once and kept in the file as it is, never dropped. The file is read only
// when it is a regular file of at most kDesktopRecordLimit bytes; anything
// else (a FIFO, a device, a larger file) is not read and not replaced.
//
// The process keeps what it last read or wrote, and uses it only while the
// file is the one it was read from: a record rewritten or removed by anyone
// else is read again before the next call answers.
//
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "Result.h"

namespace platform {

struct RecordedSetting {
    std::string backend;  // the back end's name: "gsettings", "xfconf", "plasma", ...
    std::string key;      // what the back end needs to find the setting again
    std::string value;    // the user's value, as the back end will write it back
};

// The largest record read; a larger one is taken as damaged.
constexpr size_t kDesktopRecordLimit = 64 * 1024;

// The record's path; "" when there is no home to put it under.
std::string desktop_record_path();

// How a value found on the desktop is recorded.
enum class RecordAs {
    First,   // it may be Halcyra's own: recorded only when the key is not
    Latest,  // it is the user's: it replaces what is recorded for the key
};

// Records VALUE for KEY of BACKEND as HOW says: the key is recorded
// afterwards (with VALUE, for Latest), or the failure says why the record
// could not be read or written. Cheap while the file is unchanged.
Result<void> record_desktop_setting(const std::string &backend, const std::string &key, const std::string &value,
                                    RecordAs how = RecordAs::First);

// The whole record: the settings in the order recorded, and its damaged
// lines as they are in the file.
struct DesktopRecordContents {
    std::vector<RecordedSetting> settings;
    std::vector<std::string> damaged;
};
// Empty when there is no record; a failure when it cannot be read (not a
// regular file, too large, unreadable).
Result<DesktopRecordContents> read_desktop_record();

// The settings recorded, in the order recorded. Empty when there is no
// record, or it cannot be read (read_desktop_record says why).
std::vector<RecordedSetting> recorded_desktop_settings();

// Forgets each of SETTINGS whose key is still recorded with the same value
// (a key recorded anew since, with another value, stays). The file goes when
// nothing, not even a damaged line, is left in it. A failure says why the
// record could not be read or rewritten.
Result<void> forget_recorded_settings(std::span<const RecordedSetting> settings);

// Removes what is recorded for BACKEND (every back end when BACKEND is
// empty), as forget_recorded_settings does.
Result<void> forget_desktop_settings(const std::string &backend);

}  // namespace platform
