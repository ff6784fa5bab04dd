// The service of a running Halcyra and the command-line verbs that use it.
#include "app/Remote.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <AppDefs.h>
#include <Looper.h>
#include <Message.h>
#include <Report.h>
#include <Service.h>

#include "app/Messages.h"
#include "engine/Shared.h"
#include "ui/Remote.h"

extern const char kInterfaceXml[];  // data/org.halcyra.Halcyra1.xml, built in

namespace {

constexpr char kBusName[] = "org.halcyra.Halcyra";
constexpr char kObjectPath[] = "/org/halcyra/Halcyra";
constexpr char kInterface[] = "org.halcyra.Halcyra1";

constexpr service_method kMethods[] = {
    {"Pause", kPauseChanger},   {"Resume", kResumeChanger},    {"Show", kShowWindow},
    {"Quit", B_QUIT_REQUESTED}, {"SetKeyColor", kSetKeyColor},
};

// A verb's whole wait for the instance: the connection and the call.
constexpr bigtime_t kVerbTimeout = 3000000;

// The lines of --get, in order: each a label and what it shows of the
// properties; empty when the instance did not say it.
struct GetLine {
    const char *label;
    std::string (*value)(const BMessage &properties, const char *label);
};

std::string string_property(const BMessage &p, const char *name) {
    std::string s;
    return p.FindString(name, &s) == B_OK ? s : std::string();
}

std::string key_color_line(const BMessage &p, const char *label) {
    BMessage keys;
    if (p.FindMessage("KeyColors", &keys) != B_OK) return "";
    return string_property(keys, label);
}

// "sunrise at": today's time of that key, from KeyTimes.
std::string key_time_line(const BMessage &p, const char *label) {
    BMessage times;
    if (p.FindMessage("KeyTimes", &times) != B_OK) return "";
    const std::string key(label, std::strchr(label, ' ') - label);
    return string_property(times, key.c_str());
}

const GetLine kGetLines[] = {
    {"colour", [](const BMessage &p, const char *) { return string_property(p, "Color"); }},
    {"midnight", key_color_line},
    {"sunrise", key_color_line},
    {"noon", key_color_line},
    {"sunset", key_color_line},
    {"mode",
     [](const BMessage &p, const char *) {
         int32 n;
         return p.FindInt32("Mode", &n) == B_OK ? std::to_string(n) : std::string();
     }},
    {"paused",
     [](const BMessage &p, const char *) {
         bool b;
         return p.FindBool("Paused", &b) == B_OK ? std::string(b ? "yes" : "no") : std::string();
     }},
    {"sun", [](const BMessage &p, const char *) { return string_property(p, "Sun"); }},
    {"midnight at", key_time_line},
    {"sunrise at", key_time_line},
    {"noon at", key_time_line},
    {"sunset at", key_time_line},
};

// One line for a call that did not reach a running instance or failed: 1.
int verb_failed(const platform::Result<BMessage> &failed) {
    if (failed.Code() == B_NAME_NOT_FOUND)
        report_trouble("no Halcyra is running in this session");
    else if (failed.Code() == B_TIMED_OUT)
        report_trouble("the running Halcyra did not answer in time");
    else
        report_trouble("%s", failed.Reason().c_str());
    return 1;
}

}  // namespace

bool remote_instance_answers() {
    platform::Result<BMessage> properties = get_service_properties(kBusName, kObjectPath, kInterface, 1000000);
    return properties || properties.Code() == B_ERROR;
}

namespace {

int call(const char *method, const BMessage *args = nullptr) {
    platform::Result<BMessage> answered = call_service(kBusName, kObjectPath, kInterface, method, args, kVerbTimeout);
    return answered ? 0 : verb_failed(answered);
}

int get() {
    platform::Result<BMessage> properties = get_service_properties(kBusName, kObjectPath, kInterface, kVerbTimeout);
    if (!properties) return verb_failed(properties);
    std::string out;
    for (const GetLine &line : kGetLines) {
        const std::string value = line.value(*properties, line.label);
        if (value.empty()) {
            report_trouble("the running Halcyra does not say its %s", line.label);
            return 1;
        }
        out += std::string(line.label) + " " + value + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

void start_remote(BLooper *target, bool windowVisible) {
    publish_key_colors();
    publish_mode();
    publish_paused();
    publish_window_visible(windowVisible);
    const service_description description = {kBusName,      kObjectPath, kInterface,
                                             kInterfaceXml, kMethods,    (int32)(sizeof kMethods / sizeof kMethods[0])};
    // Without a session bus the program runs as it would without the
    // service (the bus says so under HALCYRA_DEBUG=1).
    (void)start_service(description, target);
}

platform::Result<KeySetting> parse_key_setting(const char *text) {
    const std::string s = text;
    const size_t eq = s.find('=');
    if (eq == std::string::npos) return platform::Failure{"'" + s + "' is not KEY=#RRGGBB"};
    KeySetting setting{s.substr(0, eq), s.substr(eq + 1)};
    if (key_hour(setting.key.c_str()) < 0)
        return platform::Failure{"unknown key '" + setting.key + "' (midnight, sunrise, noon or sunset)"};
    rgb_color c;
    if (!parse_hex_color(setting.color.c_str(), &c))
        return platform::Failure{"'" + setting.color + "' is not a colour #RRGGBB"};
    return setting;
}

int run_verb(Verb verb, const std::vector<KeySetting> &settings) {
    // A verb keeps nothing: Ctrl+C, a hangup or SIGTERM while it waits for
    // the instance ends it at once, as they end any command.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, SIG_DFL);
    switch (verb) {
        case Verb::Get: return get();
        case Verb::Pause: return call("Pause");
        case Verb::Resume: return call("Resume");
        case Verb::Show: return call("Show");
        case Verb::Quit: return call("Quit");
        case Verb::Set:
            for (const KeySetting &s : settings) {
                BMessage args;
                args.AddString("key", s.key.c_str());
                args.AddString("color", s.color.c_str());
                if (int status = call("SetKeyColor", &args); status != 0) return status;
            }
            return 0;
    }
    return 1;
}
