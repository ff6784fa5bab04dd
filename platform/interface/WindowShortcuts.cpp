// A window's keyboard shortcuts: a key with the Command key (or Control)
// held, or a key of its own such as Shift+F10, posts a message instead of
// reaching the focus view.
#include <algorithm>
#include <cctype>

#include "Application.h"
#include "Window.h"
#include "interface/WindowPrivate.h"

namespace {

// Letters match either case: the table keeps them in lower case.
uint32 folded(uint32 key) { return key < 0x80 ? (uint32)std::tolower((int)key) : key; }

// The modifiers a shortcut is matched on.
constexpr uint32 kMatched = B_SHIFT_KEY | B_OPTION_KEY | B_NO_COMMAND_KEY;

// The shortcut key a B_KEY_DOWN message stands for; 0 for none.
uint32 key_of(const BMessage *message) {
    const char *bytes = nullptr;
    if (message->FindString("bytes", &bytes) != B_OK || !bytes || !bytes[0]) return 0;
    if (bytes[0] == B_FUNCTION_KEY && !bytes[1]) {
        int32 code = message->GetInt32("key", 0);
        return code > 0 ? function_key_shortcut(code) : 0;
    }
    // The character without the modifiers: Shift+Q is still q.
    int32 raw = message->GetInt32("raw_char", 0);
    if (raw > 0) return folded((uint32)raw);
    return (unsigned char)bytes[0] < 0x80 ? folded((unsigned char)bytes[0]) : 0;
}

// The held modifiers as a shortcut names them: Command or Control is the
// Command key; without either, B_NO_COMMAND_KEY.
uint32 held_of(const BMessage *message) {
    int32 held = message->GetInt32("modifiers", 0);
    uint32 m = (uint32)held & (B_SHIFT_KEY | B_OPTION_KEY);
    if (!(held & (B_COMMAND_KEY | B_CONTROL_KEY))) m |= B_NO_COMMAND_KEY;
    return m;
}

void add(BWindow::Data *d, WindowShortcut shortcut) {
    auto &list = d->shortcuts;
    auto same = [&](const WindowShortcut &s) { return s.key == shortcut.key && s.modifiers == shortcut.modifiers; };
    list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
    list.push_back(std::move(shortcut));
}

}  // namespace

void BWindow::AddShortcut(uint32 key, uint32 modifiers, BMessage *message) {
    AddShortcut(key, modifiers, message, nullptr);
}

void BWindow::AddShortcut(uint32 key, uint32 modifiers, BMessage *message, BHandler *target) {
    if (!message) return;
    WindowShortcut s;
    s.key = folded(key);
    s.modifiers = modifiers & kMatched;
    s.message.reset(message);
    s.target = target == this ? nullptr : target;
    add(fData, std::move(s));
}

void BWindow::RemoveShortcut(uint32 key, uint32 modifiers) {
    auto &list = fData->shortcuts;
    const uint32 k = folded(key), m = modifiers & kMatched;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const WindowShortcut &s) { return s.key == k && s.modifiers == m; }),
               list.end());
}

bool BWindow::HasShortcut(uint32 key, uint32 modifiers) const {
    const uint32 k = folded(key), m = modifiers & kMatched;
    return std::any_of(fData->shortcuts.begin(), fData->shortcuts.end(),
                       [&](const WindowShortcut &s) { return s.key == k && s.modifiers == m; });
}

void WindowAccess::AddStandardShortcuts(BWindow *w) {
    WindowShortcut quit;
    quit.key = 'q';
    quit.message = std::make_unique<BMessage>(B_QUIT_REQUESTED);
    quit.toApplication = true;
    add(w->fData, std::move(quit));
    if (!(w->fData->flags & B_NOT_CLOSABLE)) {
        WindowShortcut close;
        close.key = 'w';
        close.message = std::make_unique<BMessage>(B_QUIT_REQUESTED);
        add(w->fData, std::move(close));
    }
}

bool WindowAccess::RunShortcut(BWindow *w, BMessage *keyDown) {
    const uint32 key = key_of(keyDown);
    if (!key) return false;
    const uint32 held = held_of(keyDown);
    for (const WindowShortcut &s : w->fData->shortcuts) {
        if (s.key != key || s.modifiers != held) continue;
        BMessage message(*s.message);
        if (s.toApplication) {
            // An application that is already quitting refuses it.
            if (be_app) (void)be_app->PostMessage(&message);
        } else {
            (void)w->PostMessage(&message, s.target);
        }
        return true;
    }
    return false;
}

void WindowAccess::DropShortcutsTo(BWindow *w, BHandler *target) {
    auto &list = w->fData->shortcuts;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const WindowShortcut &s) { return s.target == target; }),
               list.end());
}
