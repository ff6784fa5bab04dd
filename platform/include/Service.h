// Beyond the Be API: the application as a service on the session bus, and
// the calls that reach a running one.
//
// The application publishes one object with one interface, described by its
// D-Bus introspection XML, under a well-known name, on the application's own
// connection (made as it starts; none when the session has no bus). Each
// method call becomes a BMessage posted to the target looper, with the
// call's arguments as fields named as the XML names them: strings (s, o, g)
// as strings, b as bool, y n q i u as int32, x t as int64, d as double, a{ss}
// as a message of string fields. The sender waits for the reply
// (IsSourceWaiting): a reply of what B_SERVICE_ERROR fails the call with its
// "error" name (B_SERVICE_FAILED when it has none) and its "message" text;
// any other reply, or none, returns the method's out arguments from the
// reply's fields of the same names (an empty answer for a method without
// any).
//
// The properties hold what the application sets; each set that changes a
// value emits PropertiesChanged. They are read by the bus's own thread from
// what was last set, never by asking the application, so a reader never
// waits for the application's loop.
//
//     start_service(description, be_app);
//     set_service_property("Paused", true);
//     ...
//     case 'paus': ... message->SendReply(B_REPLY); break;
#pragma once
#include <string>

#include "Message.h"
#include "Result.h"
#include "SupportDefs.h"

class BLooper;

struct service_method {
    const char *name;  // as the interface names it
    uint32 what;       // the message it becomes
};

struct service_description {
    const char *busName;        // the well-known name to own: "org.example.Tool"
    const char *objectPath;     // "/org/example/Tool"
    const char *interfaceName;  // an interface the XML describes: "org.example.Tool1"
    const char *xml;            // the introspection XML
    const service_method *methods;
    int32 methodCount;
};

enum : uint32 {
    B_SERVICE_ERROR = 'SERR',  // a reply that fails the call
};

// Error names for B_SERVICE_ERROR replies.
inline constexpr char B_SERVICE_INVALID_ARGS[] = "org.freedesktop.DBus.Error.InvalidArgs";
inline constexpr char B_SERVICE_FAILED[] = "org.freedesktop.DBus.Error.Failed";

// Publishes the object and asks for the name (given up by the bus's end).
// B_OK when the object is exported; B_NO_INIT when the application has no
// session bus (the properties still keep what is set, for nobody);
// B_BAD_VALUE when the XML does not parse or does not describe the
// interface, or a method of the table is not in it. Whether the name was
// given, or is another's (another instance in this session), is said under
// HALCYRA_DEBUG=1. Called once, on the application's thread.
status_t start_service(const service_description &description, BLooper *target);

// Sets a property of the interface, from any thread: B_OK, B_NAME_NOT_FOUND
// for a property the interface does not have, B_BAD_TYPE for a value its
// type cannot hold (integer types take an int32 in their range; a{ss} the
// string fields of a message). Before start_service the value is kept and
// given to the property as the service starts (B_OK).
status_t set_service_property(const char *name, const char *value);
status_t set_service_property(const char *name, bool value);
status_t set_service_property(const char *name, int32 value);
status_t set_service_property(const char *name, const BMessage &value);

// Calls a method of the object at path of whoever owns busName on the
// session bus, with the arguments in the order of the fields of arguments
// (NULL: none; string, bool, int8, int32, int64 and double fields), waiting
// at most timeout in all. The answer: a B_REPLY with the out values as
// fields "0", "1", ... by the types above. A failure says why, its Code()
// one of B_NAME_NOT_FOUND: no session bus, or no one owns the name;
// B_TIMED_OUT; B_BAD_VALUE: an argument cannot be sent; B_ERROR: the
// service failed the call, the reason its message.
platform::Result<BMessage> call_service(const char *busName, const char *objectPath, const char *interfaceName,
                                        const char *method, const BMessage *arguments, bigtime_t timeout);

// Every property of the interface at once, as fields of a B_REPLY by its
// name and the types above: the same failures as call_service.
platform::Result<BMessage> get_service_properties(const char *busName, const char *objectPath,
                                                  const char *interfaceName, bigtime_t timeout);
