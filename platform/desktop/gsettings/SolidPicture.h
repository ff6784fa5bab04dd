// One-colour pictures of our own, for a desktop that shows a picture but
// never a colour alone (Budgie's window manager).
//
// Each colour has a file of its own, background-rrggbb.png in the picture
// directory, so the URI changes with the colour: a window manager that caches
// pictures by file (mutter's does) never shows an old colour under a new
// name. A file is written whole under a temporary name and renamed into
// place; the pictures of other colours are removed once the desktop names the
// new one.
#pragma once
#include <string>

#include "GraphicsDefs.h"
#include "Result.h"

namespace platform {

// $XDG_CACHE_HOME/halcyra (.cache/halcyra below the home when XDG_CACHE_HOME
// is unset or not absolute: storage/Directories.h); "" when there is no home.
std::string solid_picture_directory();

// The file:// URI of the picture of COLOR in DIRECTORY.
std::string solid_picture_uri(const std::string &directory, rgb_color color);

// The colour a picture URI of ours holds: true when URI names
// DIRECTORY/background-rrggbb.png (whether or not the file exists); false
// for any other URI.
bool solid_picture_color(const char *uri, const std::string &directory, rgb_color *color);

// Whether the picture of COLOR is in DIRECTORY now, a regular file of this
// user's.
bool solid_picture_exists(const std::string &directory, rgb_color color);

// Writes the picture of COLOR into DIRECTORY (made, mode 0700, when missing),
// unless it is there already; fails, saying why, when it cannot be written,
// or when a file of that name is another user's.
Result<void> write_solid_picture(const std::string &directory, rgb_color color);

// Removes the pictures of ours in DIRECTORY, all but the one of KEEP (all of
// them when KEEP is NULL), and any temporary file a write left behind: only
// regular files of this user's.
void remove_solid_pictures(const std::string &directory, const rgb_color *keep);

}  // namespace platform
