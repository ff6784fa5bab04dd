// BStatusIcon: a StatusNotifier on the application's session bus, whose
// messages go to be_app.
#include "StatusIcon.h"

#include <Application.h>
#include <Message.h>

#include <string>
#include <utility>
#include <vector>

#include "app/AppBus.h"
#include "app/StatusNotifier.h"

// Keeps the full description of the icon, so that it can be filled in before Show and handed over
// then. Afterwards each setter updates both this copy and the running notifier.
struct BStatusIcon::Impl {
    platform::StatusNotifier::Options options;
    std::string tipTitle, tipText;
    BMessage activation;
    bool hasActivation = false;
    std::vector<std::pair<std::string, BMessage>> items;
    // Made by Show, on the application's bus; stopped when the bus closes.
    std::shared_ptr<platform::StatusNotifier> notifier;
};

namespace {

void post_to_application(const BMessage &message) {
    // The notifier lends a const message and PostMessage takes a mutable pointer, hence the copy.
    // With no application object the click is dropped.
    BMessage copy(message);
    if (be_app) be_app->PostMessage(&copy);
}

}  // namespace

BStatusIcon::BStatusIcon(const char *id, const char *iconName, const char *title) : fImpl(std::make_unique<Impl>()) {
    fImpl->options.id = id ? id : "";
    fImpl->options.iconName = iconName ? iconName : "";
    fImpl->options.title = title ? title : "";
}

BStatusIcon::~BStatusIcon() {
    // Stops it explicitly, since a bus-close callback may hold the notifier for a moment through
    // its weak pointer.
    if (fImpl->notifier) fImpl->notifier->Stop();
}

void BStatusIcon::SetTitle(const char *title) {
    fImpl->options.title = title ? title : "";
    if (fImpl->notifier) fImpl->notifier->SetTitle(fImpl->options.title);
}

void BStatusIcon::SetToolTip(const char *title, const char *text) {
    fImpl->tipTitle = title ? title : "";
    fImpl->tipText = text ? text : "";
    if (fImpl->notifier) fImpl->notifier->SetToolTip(fImpl->tipTitle, fImpl->tipText);
}

void BStatusIcon::SetActivationMessage(BMessage *message) {
    // Takes ownership, so the message is freed on return and only its content is kept.
    std::unique_ptr<BMessage> owned(message);
    fImpl->hasActivation = owned != nullptr;
    fImpl->activation = owned ? *owned : BMessage();
    if (fImpl->notifier && owned) fImpl->notifier->SetActivation(*owned);
}

void BStatusIcon::AddItem(const char *label, BMessage *message) {
    std::unique_ptr<BMessage> owned(message);
    // A null message still adds an item, with an empty BMessage behind it.
    fImpl->items.emplace_back(label ? label : "", owned ? *owned : BMessage());
    if (fImpl->notifier) fImpl->notifier->SetItems(fImpl->items);
}

bool BStatusIcon::SetItem(int32 index, const char *label, BMessage *message) {
    // Owned from the first line, so the message is freed even when the index is refused.
    std::unique_ptr<BMessage> owned(message);
    if (index < 0 || (size_t)index >= fImpl->items.size()) return false;
    auto &item = fImpl->items[(size_t)index];
    item.first = label ? label : "";
    // A null message keeps the item's present one, so a label can be changed alone.
    if (owned) item.second = *owned;
    if (fImpl->notifier) fImpl->notifier->SetItem((size_t)index, item.first, owned.get());
    return true;
}

int32 BStatusIcon::CountItems() const { return (int32)fImpl->items.size(); }

status_t BStatusIcon::Show() {
    // Showing an icon that is already shown succeeds without a second notifier.
    if (fImpl->notifier) return B_OK;
    platform::AppBus bus = platform::application_bus();
    if (!bus || !be_app) return B_NO_INIT;
    auto notifier =
        std::make_shared<platform::StatusNotifier>(bus.connection, *bus.worker, fImpl->options, post_to_application);
    // The state goes in before Start, so a host's first read already finds it complete.
    notifier->SetToolTip(fImpl->tipTitle, fImpl->tipText);
    if (fImpl->hasActivation) notifier->SetActivation(fImpl->activation);
    notifier->SetItems(fImpl->items);
    // fImpl->notifier is still empty here, so a failed Show can be repeated and builds a new
    // notifier.
    if (!notifier->Start()) return B_NO_INIT;
    // The application's end takes the icon off the bus, before the
    // connection closes and be_app goes.
    std::weak_ptr<platform::StatusNotifier> weak = notifier;
    platform::on_application_bus_close([weak] {
        if (auto n = weak.lock()) n->Stop();
    });
    fImpl->notifier = std::move(notifier);
    return B_OK;
}
