#include "x11/Names.h"

#include <cctype>

namespace platform {

std::string instance_name(const std::string &signature, unsigned long uid, int screen) {
    if (signature.empty()) return "";
    std::string name = "_BE_APP_";
    for (unsigned char c : signature) name += std::isalnum(c) && c < 0x80 ? (char)std::toupper(c) : '_';
    name += "_U" + std::to_string(uid) + "_S" + std::to_string(screen);
    return name;
}

std::string program_display_name(const char *processName) {
    std::string name = processName ? processName : "";
    if (!name.empty()) name[0] = (char)std::toupper((unsigned char)name[0]);
    return name;
}

}  // namespace platform
