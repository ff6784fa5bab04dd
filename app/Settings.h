// The settings file: mode, language and the four key colours, fourteen
// values in a small text file "Halcyra settings" in the user's settings
// directory. These functions do the work of SHApplication's LoadSettings and
// SaveSettings without an application object, so that tests and the fuzzer
// can call them; they show nothing.
#pragma once
#include <string>

#include <SupportDefs.h>

extern const char kSettingsFileName[];  // "Halcyra settings"
// Added to the name of a file that did not load, kept before the first save
// replaces it: "Halcyra settings.damaged".
extern const char kDamagedSuffix[];

// Reads the fourteen values from the file at path into mode, language and the
// red, green and blue of c0, c6, c12, c18, each as soon as it is accepted.
// True only when all fourteen were read and in range. On false some values
// may have been stored: the caller puts the defaults back
// (set_default_settings).
//
// Only a regular file (after following links) is read, and only its first
// megabyte: something else there (a FIFO, a device), or a file that cannot
// be read, is said on standard error and means the defaults, like a file
// whose values lie further on. A link is followed only where the kernel
// would follow it (fs.protected_symlinks): another user's link in a sticky
// directory that anyone may write to is not, and it makes the settings the
// defaults and unsaved for the whole run (said once). A regular file that
// does not load is remembered: the first save that would replace it keeps it
// as path + kDamagedSuffix first.
//
// What saves that never ended left beside the file (its new files,
// path + ".new-PID-N", and those of a damaged copy) is removed first: only
// regular files of the user's own, older than this process.
bool load_settings_file(const char *path);
// The same for the file in the user's settings directory (never created);
// false when the directory is missing or the path too long for the kit
// (said once on standard error).
bool load_settings();

// Mode 3, language 0 and the default key colours (red, green, blue only).
void set_default_settings();

// Whether the last load found no settings file at all (nothing of that name,
// or no settings directory): the first run. A file that is there but does
// not load is not this.
bool settings_file_missing();

enum class SaveOutcome {
    Saved,
    NoDirectory,  // the settings directory does not exist
    WriteError,   // the file could not be written; the old one is untouched
};

// What a save did; on failure, why, and whether that has been said on
// standard error already (a path too long, a link not followed: said once
// for the run).
struct SaveResult {
    SaveOutcome outcome = SaveOutcome::Saved;
    std::string trouble;
    bool said = false;
    explicit operator bool() const { return outcome == SaveOutcome::Saved; }
};

// Writes the current values as a new file in dir, flushes it to disk and
// renames it over dir/"Halcyra settings" only when every block was written;
// otherwise the new file is removed and the old one stays as it was. A
// symbolic link is written through: the file it names is replaced.
//
// The save replaces only a regular file, and only one the user could have
// written in place; it creates one where none exists. The replacement keeps
// the old file's permissions (and owner and group, or the file is written in
// place). Where the directory takes no new file but the file itself may be
// written, it is written in place; a damaged file that is to be kept first
// is then kept as "Halcyra settings.damaged" in $XDG_STATE_HOME/halcyra/, and
// the file is left as it is when that cannot be done either. A link is
// followed only where the kernel would follow it (see load_settings_file).
SaveResult save_settings_file(const char *dir);
// Another small file of ours beside the settings file, saved the same way:
// text written as a new file in dir, flushed, and renamed over dir/name,
// with the same rules for links, permissions, owners and a directory that
// takes no new file.
SaveResult save_text_file(const char *dir, const char *name, const std::string &text);
// Removes what saves of the file at path that never ended left beside it
// (as load_settings_file does for the settings file).
void remove_save_leftovers(const char *path);
// The same in the user's settings directory (never created).
SaveResult save_settings();

// The text a save writes for the current values: six blocks, twenty lines.
std::string settings_block(int32 block);  // block 0-5
std::string settings_text();
