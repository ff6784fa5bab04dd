// The running program on the session bus: the service org.halcyra.Halcyra
// that SHApplication publishes (data/org.halcyra.Halcyra1.xml), and the
// command-line verbs, thin clients of a running instance's service.
#pragma once
#include <string>
#include <vector>

#include <Result.h>
#include <SupportDefs.h>

class BLooper;

// Publishes the service, its properties set first: the key colours, the
// mode, not paused, and whether the window shows.
void start_remote(BLooper *target, bool windowVisible);

// The verbs.
enum class Verb { Get, Set, Pause, Resume, Show, Quit };
struct KeySetting {
    std::string key;    // midnight, sunrise, noon or sunset
    std::string color;  // #rrggbb
};
// The setting "KEY=#RRGGBB", or what is wrong with it.
platform::Result<KeySetting> parse_key_setting(const char *text);
// Whether an instance answers on this session's bus (within a second): its
// service's properties come back, or a failure of its own. No bus, no owner
// of the name or no answer: false.
bool remote_instance_answers();

// Runs the verb against the instance of this session: the exit status
// (0 done, 1 no instance or it failed, with one line on standard error).
int run_verb(Verb verb, const std::vector<KeySetting> &settings);
