// An icon in the desktop's status area: a StatusNotifierItem with its menu
// over com.canonical.dbusmenu, on a D-Bus connection and GLib worker thread
// the owner gives.
//
// The item is exported at ItemPath(), its menu at MenuPath(), on the worker's
// thread (so every call of a host is answered there). The name
// org.kde.StatusNotifierWatcher is watched: each time it gets an owner (a
// host that starts after us, or starts again) the item is registered with
// it, by path, so the watcher knows it as our connection's unique name plus
// that path. With no watcher nothing is registered and nothing is said.
//
// A host's Activate and a click on an item of the menu hand the owner's
// message to the deliver function, on the worker's thread. Changes of the
// title, the tooltip and the labels are told to the hosts with NewTitle,
// NewToolTip, ItemsPropertiesUpdated and LayoutUpdated (several changes made
// together come as one of each).
//
// Every function may be called from any thread but the worker's, and the
// worker must outlive the notifier (or have been stopped).
#pragma once
#include <Message.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace platform {

class GLibWorker;

class StatusNotifier {
public:
    struct Options {
        std::string id;        // the item's Id: the application's name
        std::string iconName;  // from the icon theme
        std::string title;
        std::string itemPath = "/StatusNotifierItem";
        std::string menuPath = "/MenuBar";
    };
    using Deliver = std::function<void(const BMessage &)>;

    StatusNotifier(GDBusConnection *bus, GLibWorker &worker, Options options, Deliver deliver);
    // Stop, then the notifier lets go of the connection.
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier &) = delete;
    StatusNotifier &operator=(const StatusNotifier &) = delete;

    // Exports the item and its menu and starts watching for the watcher.
    // Once only; false when the worker does not run or it was started before.
    bool Start();
    // Unwatches and unexports, waiting at most about a second for the
    // worker; afterwards nothing more is delivered.
    void Stop();

    void SetTitle(const std::string &title);
    void SetToolTip(const std::string &title, const std::string &text);
    void SetActivation(const BMessage &message);
    // The menu's items, in order; an item's id in the menu is its index + 1.
    void SetItems(std::vector<std::pair<std::string, BMessage>> items);
    // Relabels item index and, when given, gives it another message (passed
    // over when there is no such item).
    void SetItem(size_t index, const std::string &label, const BMessage *message = nullptr);

    const std::string &ItemPath() const;
    const std::string &MenuPath() const;

    struct State;

private:
    std::shared_ptr<State> fState;
};

}  // namespace platform
