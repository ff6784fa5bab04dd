// Where this computer is, as the system's location service (GeoClue2 on the
// system bus) tells it.
//
//     platform::Result<platform::Position> at = platform::locate(std::chrono::seconds(10));
//     if (!at) report_trouble("%s", at.Reason().c_str());
//
// The request asks for no more than a city's accuracy and names the program
// by its desktop id, so that the service (and its agent) can ask the user.
#pragma once
#include <chrono>
#include <string>

#include <Result.h>

namespace platform {

struct Position {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
};

// Asks the location service for the place of this computer, to a city's
// accuracy, and waits for the first place it gives, at most `wait` in all
// (connecting included). The bus is the system bus as GIO finds it
// ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket). Fails with a short
// reason when there is no such service, it refuses, it gives a place out of
// range, or nothing came within `wait`.
Result<Position> locate(std::chrono::milliseconds wait, const std::string &desktopId = "halcyra");

}  // namespace platform
