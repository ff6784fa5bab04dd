// A small program on the kit for end-to-end tests: one window at (100, 100)
// with a box of three radio buttons, two keyboard views, a mouse view that
// polls GetMouse while a button is held, a label, and a pop-up menu.
//
// It reports what it receives on standard output, one line each:
//   ready | radio N | focus NAME | key NAME HEX | down X Y | moved X Y B | up X Y |
//   getmouse X Y B | menu LABEL | menu-open 0/1 | dumped PATH | quit
// and obeys lines on standard input:
//   dump PATH   the window's framebuffer as "W H\n" and W*H 0xAARRGGBB words
//   menu X Y    open the pop-up menu at the screen point (X, Y)
//   menu?       whether the menu is open
//   quit        ask the application to quit
#include <Application.h>
#include <Box.h>
#include <MenuItem.h>
#include <OS.h>
#include <PopUpMenu.h>
#include <RadioButton.h>
#include <StringView.h>
#include <View.h>
#include <Window.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "interface/WindowPrivate.h"

#if defined(__SANITIZE_THREAD__)
// The command reader is still blocked on standard input when the program
// ends; without this ThreadSanitizer waits a second for it at exit.
extern "C" const char *__tsan_default_options() { return "atexit_sleep_ms=0"; }
#endif

namespace {

std::mutex gOut;
void say(const std::string &line) {
    std::lock_guard<std::mutex> lock(gOut);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string num(float v) { return std::to_string((int)v); }

class KeyView : public BView {
public:
    KeyView(BRect frame, const char *name, rgb_color color)
        : BView(frame, name, B_FOLLOW_NONE, B_WILL_DRAW | B_NAVIGABLE) {
        SetViewColor(color);
    }
    void Draw(BRect) override {
        SetHighColor(IsFocus() ? rgb_color{0, 0, 160, 255} : rgb_color{96, 96, 96, 255});
        StrokeRect(Bounds());
    }
    void MouseDown(BPoint) override { MakeFocus(true); }
    void MakeFocus(bool focused) override {
        BView::MakeFocus(focused);
        if (focused) say(std::string("focus ") + Name());
        Invalidate();
    }
    void KeyDown(const char *bytes, int32 numBytes) override {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x", (unsigned char)bytes[0]);
        say(std::string("key ") + Name() + " " + hex);
        BView::KeyDown(bytes, numBytes);  // Tab moves the focus on
    }
};

class MouseView : public BView {
public:
    explicit MouseView(BRect frame) : BView(frame, "mouse", B_FOLLOW_NONE, B_WILL_DRAW) {
        SetViewColor(rgb_color{250, 230, 120, 255});
    }
    void Draw(BRect) override {
        SetHighColor(rgb_color{120, 60, 0, 255});
        StrokeLine(Bounds().LeftTop(), Bounds().RightBottom());
        StrokeLine(Bounds().LeftBottom(), Bounds().RightTop());
    }
    void MouseDown(BPoint where) override {
        say("down " + num(where.x) + " " + num(where.y));
        if (fPolling.exchange(true)) return;
        // Like a slider's poller: its own thread, the window locked around
        // each look at the pointer.
        thread_id t = spawn_thread(
            [](void *data) -> int32 {
                auto *view = static_cast<MouseView *>(data);
                for (;;) {
                    BPoint p;
                    uint32 buttons = 0;
                    if (!view->Window()->Lock()) break;
                    view->GetMouse(&p, &buttons, false);
                    view->Window()->Unlock();
                    say("getmouse " + num(p.x) + " " + num(p.y) + " " + std::to_string(buttons));
                    if (!buttons) break;
                    snooze(15000);  // the poller's pace, as a slider's
                }
                view->fPolling = false;
                return 0;
            },
            "Mouse Poller", B_DISPLAY_PRIORITY, this);
        resume_thread(t);
    }
    void MouseMoved(BPoint where, uint32, const BMessage *) override {
        uint32 buttons = 0;
        if (BMessage *m = Window()->CurrentMessage()) buttons = (uint32)m->GetInt32("buttons", 0);
        say("moved " + num(where.x) + " " + num(where.y) + " " + std::to_string(buttons));
    }
    void MouseUp(BPoint where) override { say("up " + num(where.x) + " " + num(where.y)); }

private:
    std::atomic<bool> fPolling{false};
};

class DemoWindow : public BWindow {
public:
    DemoWindow()
        : BWindow(BRect(100, 100, 399, 299), "Kit demo", B_TITLED_WINDOW_LOOK, B_NORMAL_WINDOW_FEEL,
                  B_NOT_RESIZABLE | B_NOT_ZOOMABLE) {
        BView *back = new BView(Bounds(), "back", B_FOLLOW_ALL, B_WILL_DRAW);
        back->SetViewColor(rgb_color{216, 216, 216, 255});
        AddChild(back);

        BBox *box = new BBox(BRect(10, 10, 140, 90), "box");
        back->AddChild(box);
        for (int32 i = 0; i < 3; i++) {
            BMessage *m = new BMessage('radi');
            m->AddInt32("which", i);
            BRadioButton *r = new BRadioButton(BRect(8, 8 + 22 * i, 120, 8 + 22 * i + 18), "radio",
                                               (std::string("Choice ") + std::to_string(i + 1)).c_str(), m);
            if (i == 0) r->SetValue(B_CONTROL_ON);
            box->AddChild(r);
        }
        back->AddChild(new KeyView(BRect(160, 10, 219, 49), "A", rgb_color{200, 240, 200, 255}));
        back->AddChild(new KeyView(BRect(230, 10, 289, 49), "B", rgb_color{200, 200, 240, 255}));
        back->AddChild(new MouseView(BRect(160, 60, 289, 139)));
        back->AddChild(new BStringView(BRect(10, 150, 289, 170), "label", "Kit demo: caf\xc3\xa9 \xe2\x80\xa6"));

        fMenu = new BPopUpMenu("menu", false, false);
        for (const char *label : {"Alpha", "Beta", "Gamma"}) {
            BMessage *m = new BMessage('menu');
            m->AddString("label", label);
            fMenu->AddItem(new BMenuItem(label, m));
        }
        fMenu->SetTargetForItems(this);
    }
    ~DemoWindow() override { delete fMenu; }

    void MessageReceived(BMessage *message) override {
        switch (message->what) {
            case 'radi': say("radio " + std::to_string(message->GetInt32("which", -1))); break;
            case 'menu': {
                std::string label;
                message->FindString("label", &label);
                say("menu " + label);
                break;
            }
            case 'open': {
                BPoint where;
                message->FindPoint("where", &where);
                fMenu->Go(where, true, true, true);
                break;
            }
            case 'mopn': say(std::string("menu-open ") + (fMenu->IsOpen() ? "1" : "0")); break;
            default: BWindow::MessageReceived(message);
        }
    }

    bool QuitRequested() override {
        be_app->PostMessage(B_QUIT_REQUESTED);
        return true;
    }

private:
    BPopUpMenu *fMenu;
};

class DemoApp : public BApplication {
public:
    DemoApp() : BApplication("application/x-vnd.halcyra-kitdemo") {}

    void ReadyToRun() override {
        fWindow = new DemoWindow();
        fWindow->Show();
        platform::wait_for_window(fWindow);
        fWindow->Sync();
        std::thread([this] { Commands(); }).detach();
        say("ready");
    }

    bool QuitRequested() override {
        say("quit");
        return true;
    }

private:
    DemoWindow *fWindow = nullptr;

    void Commands() {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.rfind("dump ", 0) == 0) {
                Dump(line.substr(5));
            } else if (line.rfind("menu ", 0) == 0) {
                float x = 0, y = 0;
                if (std::sscanf(line.c_str() + 5, "%f %f", &x, &y) == 2) {
                    BMessage m('open');
                    m.AddPoint("where", BPoint(x, y));
                    fWindow->PostMessage(&m);
                }
            } else if (line == "menu?") {
                fWindow->PostMessage('mopn');
            } else if (line == "quit") {
                PostMessage(B_QUIT_REQUESTED);
            }
        }
    }

    void Dump(const std::string &path) {
        platform::wait_for_window(fWindow);
        const platform::Surface *s = platform::window_surface(fWindow);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            std::fprintf(f, "%d %d\n", (int)s->width, (int)s->height);
            std::fwrite(s->pixels.data(), sizeof(uint32), s->pixels.size(), f);
        }
        std::fclose(f);
        say("dumped " + path);
    }
};

}  // namespace

int main() {
    DemoApp app;
    app.Run();
    return 0;
}
