/*
 * Builds names from an application signature or a process name. The two signature-based functions
 * share one character mapping and return an empty string for an empty signature.
 */
#include "x11/Names.h"

#include <cctype>

namespace platform {

namespace {

// The signature as an atom's name may hold it, after prefix.
std::string atom_name(const char *prefix, const std::string &signature) {
    std::string name = prefix;
    // The 0x80 test keeps out bytes that some locales count as letters. "x-vnd.Foo" becomes
    // "X_VND_FOO".
    for (unsigned char c : signature) name += std::isalnum(c) && c < 0x80 ? (char)std::toupper(c) : '_';
    return name;
}

}  // namespace

std::string instance_name(const std::string &signature, unsigned long uid, int screen) {
    if (signature.empty()) return "";
    return atom_name("_BE_APP_", signature) + "_U" + std::to_string(uid) + "_S" + std::to_string(screen);
}

std::string display_instance_name(const std::string &signature, int screen) {
    if (signature.empty()) return "";
    return atom_name("_BE_DISPLAY_", signature) + "_S" + std::to_string(screen);
}

std::string program_display_name(const char *processName) {
    std::string name = processName ? processName : "";
    // The cast matters because toupper is undefined for negative char values.
    if (!name.empty()) name[0] = (char)std::toupper((unsigned char)name[0]);
    return name;
}

}  // namespace platform
