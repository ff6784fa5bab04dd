#include "display/x11/X11Presenter.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <unordered_map>

#include "AppDefs.h"
#include "InterfaceDefs.h"
#include "desktop/Desktop.h"
#include "desktop/X11RootDesktop.h"
#include "display/x11/XErrors.h"

namespace platform {

namespace {

struct Win {
    BWindow *key = nullptr;
    WindowSpec spec;
    Surface *surface = nullptr;
    Window xid = 0;
    Colormap colormap = 0;
    bool ownColormap = false;
    GC gc = nullptr;
    int width = 0;
    int height = 0;
    XImage *image = nullptr;
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    bool mapped = false;
    bool grabbed = false;
};

// Pixel conversion for one visual.
struct Converter {
    enum Kind { Copy32, Table32, Table16, Table24, Index8, Generic } kind = Generic;
    uint32 red[256]{}, green[256]{}, blue[256]{};
    const color_map *map = nullptr;

    static uint32 channel(uint32 value, unsigned long mask) {
        if (!mask) return 0;
        int shift = std::countr_zero(mask);
        int bits = std::popcount(mask);
        uint32 v = bits <= 8 ? value >> (8 - bits) : value << (bits - 8);
        return v << shift;
    }

    void Setup(Visual *visual, int depth, int bitsPerPixel, bool nativeOrder) {
        if (visual->c_class == PseudoColor) {
            map = system_colors();
            kind = (bitsPerPixel == 8 && depth == 8) ? Index8 : Generic;
            return;
        }
        for (uint32 v = 0; v < 256; v++) {
            red[v] = channel(v, visual->red_mask);
            green[v] = channel(v, visual->green_mask);
            blue[v] = channel(v, visual->blue_mask);
        }
        if (!nativeOrder) {
            kind = Generic;
        } else if (bitsPerPixel == 32) {
            kind = (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff)
                       ? Copy32
                       : Table32;
        } else if (bitsPerPixel == 16) {
            kind = Table16;
        } else if (bitsPerPixel == 24) {
            kind = Table24;
        } else {
            kind = Generic;
        }
    }

    unsigned long Pixel(uint32 argb) const {
        uint32 r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
        if (map) return map->index_map[((r & 0xf8) << 7) | ((g & 0xf8) << 2) | (b >> 3)];
        return red[r] | green[g] | blue[b];
    }

    // Converts the rectangle (x, y, w, h) of src (stride srcWidth) into the
    // same place of image.
    void Convert(const uint32 *src, int srcWidth, XImage *image, int x, int y, int w, int h) const {
        for (int row = y; row < y + h; row++) {
            const uint32 *in = src + (size_t)row * srcWidth + x;
            char *line = image->data + (size_t)row * image->bytes_per_line;
            switch (kind) {
            case Copy32:
                std::memcpy(line + (size_t)x * 4, in, (size_t)w * 4);
                break;
            case Table32: {
                uint32 *out = reinterpret_cast<uint32 *>(line) + x;
                for (int i = 0; i < w; i++) out[i] = (uint32)Pixel(in[i]);
                break;
            }
            case Table16: {
                uint16 *out = reinterpret_cast<uint16 *>(line) + x;
                for (int i = 0; i < w; i++) out[i] = (uint16)Pixel(in[i]);
                break;
            }
            case Table24: {
                unsigned char *out = reinterpret_cast<unsigned char *>(line) + (size_t)x * 3;
                for (int i = 0; i < w; i++) {
                    uint32 p = (uint32)Pixel(in[i]);
                    out[3 * i] = p & 0xff;
                    out[3 * i + 1] = (p >> 8) & 0xff;
                    out[3 * i + 2] = (p >> 16) & 0xff;
                }
                break;
            }
            case Index8: {
                unsigned char *out = reinterpret_cast<unsigned char *>(line) + x;
                for (int i = 0; i < w; i++) out[i] = (unsigned char)Pixel(in[i]);
                break;
            }
            case Generic:
                for (int i = 0; i < w; i++) XPutPixel(image, x + i, row, Pixel(in[i]));
                break;
            }
        }
    }
};

int32 buttons_from_state(unsigned int state) {
    int32 b = 0;
    if (state & Button1Mask) b |= B_PRIMARY_MOUSE_BUTTON;
    if (state & Button3Mask) b |= B_SECONDARY_MOUSE_BUTTON;
    if (state & Button2Mask) b |= B_TERTIARY_MOUSE_BUTTON;
    return b;
}

int32 button_bit(unsigned int button) {
    switch (button) {
    case Button1: return B_PRIMARY_MOUSE_BUTTON;
    case Button2: return B_TERTIARY_MOUSE_BUTTON;
    case Button3: return B_SECONDARY_MOUSE_BUTTON;
    default: return 0;  // wheel and extra buttons
    }
}

int32 modifiers_from_state(unsigned int state) {
    int32 m = 0;
    if (state & ShiftMask) m |= B_SHIFT_KEY;
    if (state & ControlMask) m |= B_CONTROL_KEY;
    if (state & Mod1Mask) m |= B_COMMAND_KEY;
    if (state & LockMask) m |= B_CAPS_LOCK;
    return m;
}

// The kit's key byte for a special key; 0 for none.
int special_key(KeySym sym) {
    switch (sym) {
    case XK_Up: case XK_KP_Up: return B_UP_ARROW;
    case XK_Down: case XK_KP_Down: return B_DOWN_ARROW;
    case XK_Left: case XK_KP_Left: return B_LEFT_ARROW;
    case XK_Right: case XK_KP_Right: return B_RIGHT_ARROW;
    case XK_Tab: case XK_ISO_Left_Tab: case XK_KP_Tab: return B_TAB;
    case XK_Return: case XK_KP_Enter: return B_ENTER;
    case XK_Escape: return B_ESCAPE;
    case XK_BackSpace: return B_BACKSPACE;
    case XK_Delete: case XK_KP_Delete: return B_DELETE;
    case XK_Home: case XK_KP_Home: return B_HOME;
    case XK_End: case XK_KP_End: return B_END;
    case XK_Page_Up: case XK_KP_Page_Up: return B_PAGE_UP;
    case XK_Page_Down: case XK_KP_Page_Down: return B_PAGE_DOWN;
    case XK_Insert: case XK_KP_Insert: return B_INSERT;
    default: break;
    }
    if (sym >= XK_F1 && sym <= XK_F35) return B_FUNCTION_KEY;
    return 0;
}

// The character a key symbol stands for; 0 for none.
uint32 keysym_char(KeySym sym) {
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return (uint32)sym;
    if ((sym & 0xff000000) == 0x01000000) return (uint32)(sym & 0x00ffffff);
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return (uint32)('0' + (sym - XK_KP_0));
    if (sym == XK_KP_Space) return ' ';
    return 0;
}

std::string utf8(uint32 cp) {
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xc0 | (cp >> 6));
        s += (char)(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        s += (char)(0xe0 | (cp >> 12));
        s += (char)(0x80 | ((cp >> 6) & 0x3f));
        s += (char)(0x80 | (cp & 0x3f));
    } else {
        s += (char)(0xf0 | (cp >> 18));
        s += (char)(0x80 | ((cp >> 12) & 0x3f));
        s += (char)(0x80 | ((cp >> 6) & 0x3f));
        s += (char)(0x80 | (cp & 0x3f));
    }
    return s;
}

// WM_NAME is Latin-1; characters beyond it become '?'.
std::string latin1_from_utf8(const std::string &in) {
    std::string out;
    for (size_t i = 0; i < in.size();) {
        unsigned char c = (unsigned char)in[i];
        uint32 cp;
        int len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xe0) == 0xc0) { cp = c & 0x1f; len = 2; }
        else if ((c & 0xf0) == 0xe0) { cp = c & 0x0f; len = 3; }
        else if ((c & 0xf8) == 0xf0) { cp = c & 0x07; len = 4; }
        else { out += '?'; i++; continue; }
        if (i + len > in.size()) { out += '?'; break; }
        for (int k = 1; k < len; k++) cp = (cp << 6) | ((unsigned char)in[i + k] & 0x3f);
        out += cp <= 0xff ? (char)cp : '?';
        i += len;
    }
    return out;
}

}  // namespace

struct X11Presenter::Impl {
    std::string displayName;
    Display *dpy = nullptr;
    int screen = 0;
    Window root = 0;
    Visual *visual = nullptr;
    int depth = 0;
    int bitsPerPixel = 0;
    color_space space = B_RGB32;
    BRect frame;
    bool shmAvailable = false;
    bool allowSharedMemory = true;
    Converter converter;
    Colormap systemColormap = 0;  // PseudoColor visuals: our colour map

    Atom aProtocols = 0, aDeleteWindow = 0, aNetWmName = 0, aNetWmIconName = 0, aUtf8 = 0,
         aSupportingCheck = 0, aActiveWindow = 0, aWindowType = 0, aTypeNormal = 0, aTypeDialog = 0,
         aTypePopupMenu = 0, aNetWmPid = 0, aMotifHints = 0;

    std::thread thread;
    std::thread::id threadId;
    int wakeFd = -1;
    std::mutex queueMutex;
    std::deque<std::function<void()>> queue;
    bool stopping = false;  // under queueMutex
    std::atomic<bool> lost{false};
    bool lostReported = false;

    std::mutex pointerMutex;
    PointerState pointer;

    InputSink sink;
    std::function<void()> lostHandler;
    std::mutex hooksMutex;

    // Presenter thread only.
    std::unordered_map<BWindow *, std::unique_ptr<Win>> windows;
    std::unordered_map<Window, Win *> byXid;
    Time lastClickTime = 0;
    unsigned int lastClickButton = 0;
    int lastClickX = 0, lastClickY = 0;
    int32 clickCount = 0;

    // --- requests ---------------------------------------------------------

    bool Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            if (stopping || lost.load()) return false;
            queue.push_back(std::move(fn));
        }
        uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof one);
        (void)n;
        return true;
    }

    // Runs fn on the presenter thread and waits; false when it could not run.
    bool Call(std::function<void()> fn) {
        if (std::this_thread::get_id() == threadId) {
            if (lost.load()) return false;
            fn();
            return true;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto ran = std::make_shared<std::atomic<bool>>(false);
        std::future<void> future = done->get_future();
        bool posted = Post([fn = std::move(fn), done, ran]() {
            fn();
            ran->store(true);
            done->set_value();
        });
        if (!posted) return false;
        // A request dropped unrun (connection lost, shutdown) breaks the
        // promise, which also ends the wait.
        future.wait();
        return ran->load();
    }

    // --- setup --------------------------------------------------------------

    bool Setup(std::string *error) {
        dpy = x11::open_connection(displayName.empty() ? nullptr : displayName.c_str());
        if (!dpy) {
            *error = "cannot connect";
            return false;
        }
        if (displayName.empty()) displayName = DisplayString(dpy);
        x11::on_connection_lost(dpy, [this] { lost.store(true); });
        screen = DefaultScreen(dpy);
        root = RootWindow(dpy, screen);
        visual = DefaultVisual(dpy, screen);
        depth = DefaultDepth(dpy, screen);
        frame = BRect(0, 0, DisplayWidth(dpy, screen) - 1, DisplayHeight(dpy, screen) - 1);

        int formats = 0;
        XPixmapFormatValues *list = XListPixmapFormats(dpy, &formats);
        for (int i = 0; i < formats; i++)
            if (list[i].depth == depth) bitsPerPixel = list[i].bits_per_pixel;
        if (list) XFree(list);

        bool supported = (visual->c_class == TrueColor && visual->red_mask && visual->green_mask &&
                          visual->blue_mask) ||
                         (visual->c_class == PseudoColor && depth == 8);
        if (!supported || bitsPerPixel == 0) {
            *error = "unsupported visual (class " + std::to_string(visual->c_class) + ", depth " +
                     std::to_string(depth) + ")";
            x11::close_connection(dpy);
            dpy = nullptr;
            return false;
        }
        space = depth == 8 ? B_CMAP8 : depth == 15 ? B_RGB15 : depth == 16 ? B_RGB16 : B_RGB32;
        bool native = (ImageByteOrder(dpy) == LSBFirst) == (std::endian::native == std::endian::little);
        converter.Setup(visual, depth, bitsPerPixel, native);

        if (visual->c_class == PseudoColor) {
            systemColormap = XCreateColormap(dpy, root, visual, AllocAll);
            const color_map *map = system_colors();
            int cells = std::min(visual->map_entries, 256);
            std::vector<XColor> colors(cells);
            for (int i = 0; i < cells; i++) {
                colors[i].pixel = (unsigned long)i;
                colors[i].red = (unsigned short)(map->color_list[i].red * 257);
                colors[i].green = (unsigned short)(map->color_list[i].green * 257);
                colors[i].blue = (unsigned short)(map->color_list[i].blue * 257);
                colors[i].flags = DoRed | DoGreen | DoBlue;
            }
            XStoreColors(dpy, systemColormap, colors.data(), cells);
        }

        int major, minor;
        Bool pixmaps;
        shmAvailable = XShmQueryVersion(dpy, &major, &minor, &pixmaps);
        if (!allowSharedMemory) shmAvailable = false;

        aProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        aDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
        aNetWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
        aNetWmIconName = XInternAtom(dpy, "_NET_WM_ICON_NAME", False);
        aUtf8 = XInternAtom(dpy, "UTF8_STRING", False);
        aSupportingCheck = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
        aActiveWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        aWindowType = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
        aTypeNormal = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_NORMAL", False);
        aTypeDialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        aTypePopupMenu = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
        aNetWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
        aMotifHints = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);

        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            *error = "eventfd failed";
            x11::close_connection(dpy);
            dpy = nullptr;
            return false;
        }
        XSync(dpy, False);
        return true;
    }

    // --- the loop -----------------------------------------------------------

    void Loop() {
        int xfd = ConnectionNumber(dpy);
        for (;;) {
            while (!lost.load() && XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                HandleEvent(event);
            }
            if (lost.load()) break;

            std::deque<std::function<void()>> batch;
            bool stop;
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                batch.swap(queue);
                stop = stopping;
            }
            for (auto &fn : batch) {
                if (lost.load()) break;
                fn();
            }
            batch.clear();  // breaks the promises of requests left unrun
            if (lost.load()) break;
            if (stop) break;

            if (XEventsQueued(dpy, QueuedAfterFlush) > 0) continue;
            if (lost.load()) break;
            {
                std::lock_guard<std::mutex> lock(queueMutex);
                if (!queue.empty() || stopping) continue;
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            int n = poll(fds, 2, -1);
            if (n < 0) continue;
            if (fds[1].revents & POLLIN) {
                uint64_t value;
                ssize_t r = read(wakeFd, &value, sizeof value);
                (void)r;
            }
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
            queue.clear();
        }
        if (lost.load()) {
            std::function<void()> handler;
            {
                std::lock_guard<std::mutex> lock(hooksMutex);
                handler = lostHandler;
            }
            if (handler) handler();
        }
    }

    void Emit(Win *win, const InputEvent &event) {
        InputSink s;
        {
            std::lock_guard<std::mutex> lock(hooksMutex);
            s = sink;
        }
        if (s) s(win->key, event);
    }

    void UpdatePointer(int rootX, int rootY, int32 buttons) {
        std::lock_guard<std::mutex> lock(pointerMutex);
        pointer.where = BPoint((float)rootX, (float)rootY);
        pointer.buttons = (uint32)buttons;
    }

    Win *Find(Window xid) {
        auto it = byXid.find(xid);
        return it == byXid.end() ? nullptr : it->second;
    }

    Win *Find(BWindow *key) {
        auto it = windows.find(key);
        return it == windows.end() ? nullptr : it->second.get();
    }

    void HandleEvent(XEvent &event) {
        switch (event.type) {
        case Expose: {
            Win *win = Find(event.xexpose.window);
            if (win) Paint(win, event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height);
            break;
        }
        case ButtonPress:
        case ButtonRelease: {
            XButtonEvent &b = event.xbutton;
            int32 bit = button_bit(b.button);
            int32 buttons = buttons_from_state(b.state);
            buttons = event.type == ButtonPress ? (buttons | bit) : (buttons & ~bit);
            UpdatePointer(b.x_root, b.y_root, buttons);
            Win *win = Find(b.window);
            if (!win || !bit) break;
            InputEvent in;
            in.what = event.type == ButtonPress ? B_MOUSE_DOWN : B_MOUSE_UP;
            in.where = BPoint((float)b.x, (float)b.y);
            in.screenWhere = BPoint((float)b.x_root, (float)b.y_root);
            in.buttons = buttons;
            in.modifiers = modifiers_from_state(b.state);
            if (event.type == ButtonPress) {
                bool again = b.button == lastClickButton && b.time - lastClickTime <= 500 &&
                             std::abs(b.x_root - lastClickX) <= 4 && std::abs(b.y_root - lastClickY) <= 4;
                clickCount = again ? clickCount + 1 : 1;
                lastClickButton = b.button;
                lastClickTime = b.time;
                lastClickX = b.x_root;
                lastClickY = b.y_root;
                in.clicks = clickCount;
            }
            Emit(win, in);
            break;
        }
        case MotionNotify: {
            // Only the latest of a run of motions matters; a motion after a
            // press or release stays after it.
            while (XEventsQueued(dpy, QueuedAlready) > 0) {
                XEvent next;
                XPeekEvent(dpy, &next);
                if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
                XNextEvent(dpy, &event);
            }
            XMotionEvent &m = event.xmotion;
            int32 buttons = buttons_from_state(m.state);
            UpdatePointer(m.x_root, m.y_root, buttons);
            Win *win = Find(m.window);
            if (!win) break;
            InputEvent in;
            in.what = B_MOUSE_MOVED;
            in.where = BPoint((float)m.x, (float)m.y);
            in.screenWhere = BPoint((float)m.x_root, (float)m.y_root);
            in.buttons = buttons;
            in.modifiers = modifiers_from_state(m.state);
            Emit(win, in);
            break;
        }
        case EnterNotify:
        case LeaveNotify: {
            XCrossingEvent &c = event.xcrossing;
            int32 buttons = buttons_from_state(c.state);
            UpdatePointer(c.x_root, c.y_root, buttons);
            Win *win = Find(c.window);
            if (!win || c.mode != NotifyNormal) break;
            InputEvent in;
            in.what = B_MOUSE_MOVED;
            in.where = BPoint((float)c.x, (float)c.y);
            in.screenWhere = BPoint((float)c.x_root, (float)c.y_root);
            in.buttons = buttons;
            in.modifiers = modifiers_from_state(c.state);
            Emit(win, in);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            Win *win = Find(event.xkey.window);
            if (!win) break;
            char buf[32];
            KeySym sym = NoSymbol;
            int n = XLookupString(&event.xkey, buf, sizeof buf, &sym, nullptr);
            InputEvent in;
            in.what = event.type == KeyPress ? B_KEY_DOWN : B_KEY_UP;
            in.modifiers = modifiers_from_state(event.xkey.state);
            in.key = (int32)event.xkey.keycode;
            KeySym plain = XLookupKeysym(&event.xkey, 0);
            if (int special = special_key(sym)) {
                in.bytes = std::string(1, (char)special);
                in.rawChar = special;
            } else if (uint32 cp = keysym_char(sym)) {
                in.bytes = utf8(cp);
                uint32 raw = keysym_char(plain);
                in.rawChar = (int32)(raw ? raw : cp);
            } else if (n == 1 && (unsigned char)buf[0] < 0x80) {
                in.bytes = std::string(buf, 1);
                in.rawChar = (unsigned char)buf[0];
            } else {
                break;  // a modifier key alone, or a symbol without a character
            }
            in.where = BPoint((float)event.xkey.x, (float)event.xkey.y);
            in.screenWhere = BPoint((float)event.xkey.x_root, (float)event.xkey.y_root);
            Emit(win, in);
            break;
        }
        case FocusIn:
        case FocusOut: {
            XFocusChangeEvent &f = event.xfocus;
            Win *win = Find(f.window);
            if (!win || f.mode == NotifyGrab || f.mode == NotifyUngrab) break;
            if (f.detail == NotifyPointer || f.detail == NotifyInferior) break;
            InputEvent in;
            in.what = B_WINDOW_ACTIVATED;
            in.active = event.type == FocusIn;
            Emit(win, in);
            break;
        }
        case ClientMessage: {
            Win *win = Find(event.xclient.window);
            if (win && event.xclient.message_type == aProtocols && event.xclient.format == 32 &&
                (Atom)event.xclient.data.l[0] == aDeleteWindow) {
                InputEvent in;
                in.what = B_QUIT_REQUESTED;
                Emit(win, in);
            }
            break;
        }
        case MapNotify: {
            Win *win = Find(event.xmap.window);
            if (!win) break;
            win->mapped = true;
            break;
        }
        case UnmapNotify: {
            Win *win = Find(event.xunmap.window);
            if (win) win->mapped = false;
            break;
        }
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        default:
            break;
        }
    }

    // --- pixels -------------------------------------------------------------

    void DestroyImage(Win *win) {
        if (!win->image) return;
        if (win->shmAttached) {
            if (!lost.load()) {
                XShmDetach(dpy, &win->shm);
                XSync(dpy, False);
            }
            shmdt(win->shm.shmaddr);
            win->shmAttached = false;
            win->image->data = nullptr;
        }
        XDestroyImage(win->image);
        win->image = nullptr;
    }

    bool EnsureImage(Win *win, int width, int height) {
        if (win->image && win->image->width == width && win->image->height == height) return true;
        DestroyImage(win);
        if (width <= 0 || height <= 0) return false;
        if (shmAvailable) {
            XImage *image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &win->shm, width, height);
            if (image) {
                win->shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
                if (win->shm.shmid >= 0) {
                    win->shm.shmaddr = image->data = (char *)shmat(win->shm.shmid, nullptr, 0);
                    win->shm.readOnly = False;
                    bool ok = image->data != (char *)-1;
                    if (ok) {
                        x11::ErrorTrap trap(dpy);
                        XShmAttach(dpy, &win->shm);
                        ok = trap.Sync() == 0;
                    }
                    shmctl(win->shm.shmid, IPC_RMID, nullptr);
                    if (ok) {
                        win->shmAttached = true;
                        win->image = image;
                        return true;
                    }
                    if (image->data != (char *)-1) shmdt(image->data);
                }
                image->data = nullptr;
                XDestroyImage(image);
            }
            // The server cannot share memory with us (a remote display):
            // plain images from now on.
            shmAvailable = false;
        }
        int pad = bitsPerPixel > 16 ? 32 : bitsPerPixel;
        XImage *image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, width, height, pad, 0);
        if (!image) return false;
        image->data = (char *)std::calloc((size_t)image->bytes_per_line * height, 1);
        if (!image->data) {
            XDestroyImage(image);
            return false;
        }
        win->image = image;
        return true;
    }

    // Copies a rectangle of the window's surface to the screen.
    void Paint(Win *win, int x, int y, int w, int h) {
        if (!win->xid || !win->surface) return;
        Surface *surface = win->surface;
        std::unique_lock<std::mutex> lock(surface->mutex);
        int sw = surface->width, sh = surface->height;
        if (sw <= 0 || sh <= 0 || surface->pixels.size() < (size_t)sw * sh) return;
        if (!EnsureImageLocked(win, sw, sh, lock)) return;
        int x0 = std::max(x, 0), y0 = std::max(y, 0);
        int x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
        if (x1 <= x0 || y1 <= y0) return;
        converter.Convert(surface->pixels.data(), sw, win->image, x0, y0, x1 - x0, y1 - y0);
        lock.unlock();
        if (win->shmAttached)
            XShmPutImage(dpy, win->xid, win->gc, win->image, x0, y0, x0, y0, x1 - x0, y1 - y0, False);
        else
            XPutImage(dpy, win->xid, win->gc, win->image, x0, y0, x0, y0, x1 - x0, y1 - y0);
    }

    // The image must be (re)made outside the surface's lock only when the
    // size changed; that needs a round trip, so release the lock meanwhile.
    bool EnsureImageLocked(Win *win, int width, int height, std::unique_lock<std::mutex> &lock) {
        if (win->image && win->image->width == width && win->image->height == height) return true;
        lock.unlock();
        bool ok = EnsureImage(win, width, height);
        lock.lock();
        return ok && win->surface->width == width && win->surface->height == height;
    }

    // --- windows ------------------------------------------------------------

    void SetHints(Win *win, int x, int y) {
        XSizeHints *hints = XAllocSizeHints();
        hints->flags = USPosition | USSize | PPosition | PSize | PWinGravity;
        hints->x = x;
        hints->y = y;
        hints->width = win->width;
        hints->height = win->height;
        hints->win_gravity = StaticGravity;
        if (!win->spec.resizable) {
            hints->flags |= PMinSize | PMaxSize;
            hints->min_width = hints->max_width = win->width;
            hints->min_height = hints->max_height = win->height;
        }
        XSetWMNormalHints(dpy, win->xid, hints);
        XFree(hints);

        // The functions the window manager may offer, in the Motif hints that
        // window managers read for this: moving always, the others as the
        // window's flags allow.
        const WmFunctions f = functions_of(win->spec);
        if (f.restricted) {
            long motif[5] = {1 /* functions given */, f.bits, 0, 0, 0};
            XChangeProperty(dpy, win->xid, aMotifHints, aMotifHints, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(motif), 5);
        }
    }

    struct WmFunctions {
        bool restricted;
        long bits;
    };
    static WmFunctions functions_of(const WindowSpec &spec) {
        enum { kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32 };
        long bits = kMove;
        if (spec.resizable) bits |= kResize;
        if (spec.minimizable) bits |= kMinimize;
        if (spec.zoomable && spec.resizable) bits |= kMaximize;
        if (spec.closable) bits |= kClose;
        return {bits != (kResize | kMove | kMinimize | kMaximize | kClose), bits};
    }

    void SetTitleNow(Win *win, const std::string &title) {
        std::string latin = latin1_from_utf8(title);
        XTextProperty text;
        char *list[1] = {const_cast<char *>(latin.c_str())};
        if (XStringListToTextProperty(list, 1, &text)) {
            XSetWMName(dpy, win->xid, &text);
            XSetWMIconName(dpy, win->xid, &text);
            XFree(text.value);
        }
        XChangeProperty(dpy, win->xid, aNetWmName, aUtf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(title.data()), (int)title.size());
        XChangeProperty(dpy, win->xid, aNetWmIconName, aUtf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(title.data()), (int)title.size());
    }

    void Open(BWindow *key, const WindowSpec &spec, Surface *surface) {
        if (Find(key)) return;
        auto owned = std::make_unique<Win>();
        Win *win = owned.get();
        win->key = key;
        win->spec = spec;
        win->surface = surface;
        win->width = std::max(1, (int)spec.frame.IntegerWidth() + 1);
        win->height = std::max(1, (int)spec.frame.IntegerHeight() + 1);
        int x = (int)spec.frame.left, y = (int)spec.frame.top;
        bool popup = spec.kind == WindowKind::Popup;

        XSetWindowAttributes attrs{};
        unsigned long mask = CWBackPixmap | CWBorderPixel | CWEventMask | CWBitGravity | CWColormap;
        attrs.background_pixmap = None;
        attrs.border_pixel = 0;
        attrs.bit_gravity = NorthWestGravity;
        attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                           KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask |
                           EnterWindowMask | LeaveWindowMask;
        win->colormap = systemColormap ? systemColormap : DefaultColormap(dpy, screen);
        attrs.colormap = win->colormap;
        if (popup) {
            attrs.override_redirect = True;
            attrs.save_under = True;
            mask |= CWOverrideRedirect | CWSaveUnder;
        }
        win->xid = XCreateWindow(dpy, root, x, y, (unsigned)win->width, (unsigned)win->height, 0, depth,
                                 InputOutput, visual, mask, &attrs);
        win->gc = XCreateGC(dpy, win->xid, 0, nullptr);
        XSetGraphicsExposures(dpy, win->gc, False);

        if (!popup) {
            SetHints(win, x, y);
            XWMHints *wm = XAllocWMHints();
            wm->flags = InputHint | StateHint;
            wm->input = True;
            wm->initial_state = NormalState;
            XSetWMHints(dpy, win->xid, wm);
            XFree(wm);
            // WM_CLASS: the program's name, and as the class the same name
            // with a capital, as X programs name themselves.
            std::string name = program_invocation_short_name;
            std::string cclass = name;
            if (!cclass.empty()) cclass[0] = (char)std::toupper((unsigned char)cclass[0]);
            XClassHint *cls = XAllocClassHint();
            cls->res_name = name.data();
            cls->res_class = cclass.data();
            XSetClassHint(dpy, win->xid, cls);
            XFree(cls);
            Atom protocols[1] = {aDeleteWindow};
            XSetWMProtocols(dpy, win->xid, protocols, 1);
            long pid = (long)getpid();
            XChangeProperty(dpy, win->xid, aNetWmPid, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char *>(&pid), 1);
            if (spec.kind == WindowKind::Modal) {
                for (auto &[k, other] : windows) {
                    if (other->spec.kind == WindowKind::Titled) {
                        XSetTransientForHint(dpy, win->xid, other->xid);
                        break;
                    }
                }
            }
        }
        Atom type = popup ? aTypePopupMenu : spec.kind == WindowKind::Modal ? aTypeDialog : aTypeNormal;
        XChangeProperty(dpy, win->xid, aWindowType, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(&type), 1);
        SetTitleNow(win, spec.title);
        byXid[win->xid] = win;
        windows[key] = std::move(owned);
    }

    void Close(BWindow *key) {
        Win *win = Find(key);
        if (!win) return;
        if (win->grabbed) Ungrab(win);
        DestroyImage(win);
        // A connection lost on the way takes no more Xlib calls.
        if (lost.load()) {
            if (win->gc) x11::keep_after_loss(win->gc);
        } else {
            if (win->gc) XFreeGC(dpy, win->gc);
            XDestroyWindow(dpy, win->xid);
            XSync(dpy, False);
        }
        // Events already queued for the window find no window and are dropped.
        byXid.erase(win->xid);
        windows.erase(key);
    }

    bool WindowManagerRunning() {
        Window first = WindowProperty(root, aSupportingCheck);
        if (!first) return false;
        x11::ErrorTrap trap(dpy);
        Window second = WindowProperty(first, aSupportingCheck);
        if (trap.Sync() != 0) return false;
        return second == first;
    }

    Window WindowProperty(Window w, Atom property) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        Window result = 0;
        if (XGetWindowProperty(dpy, w, property, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                               &data) == Success) {
            if (type == XA_WINDOW && format == 32 && items == 1 && data)
                result = (Window) * reinterpret_cast<unsigned long *>(data);
        }
        if (data) XFree(data);
        return result;
    }

    void Grab(Win *win) {
        // The window is viewable once the server has handled the map; the
        // pointer may still be grabbed implicitly by the press that opened
        // us (ours, so it transfers), or briefly by someone else: retry.
        for (int attempt = 0; attempt < 50; attempt++) {
            int p = XGrabPointer(dpy, win->xid, False,
                                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                                     LeaveWindowMask,
                                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
            if (p == GrabSuccess) break;
            if (lost.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int attempt = 0; attempt < 50; attempt++) {
            if (XGrabKeyboard(dpy, win->xid, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess)
                break;
            if (lost.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        win->grabbed = true;
    }

    void Ungrab(Win *win) {
        XUngrabPointer(dpy, CurrentTime);
        XUngrabKeyboard(dpy, CurrentTime);
        win->grabbed = false;
    }

    void Focus(Win *win) {
        x11::ErrorTrap trap(dpy);
        XSetInputFocus(dpy, win->xid, RevertToParent, CurrentTime);
        trap.Sync();
    }

    void Show(BWindow *key) {
        Win *win = Find(key);
        if (!win) return;
        XMapRaised(dpy, win->xid);
        XSync(dpy, False);
        if (lost.load()) return;
        if (win->spec.kind == WindowKind::Popup) {
            win->mapped = true;
            if (win->spec.grab) Grab(win);
            return;
        }
        if (!WindowManagerRunning()) {
            win->mapped = true;
            if (systemColormap) XInstallColormap(dpy, systemColormap);
            Focus(win);
        }
    }

    void Hide(BWindow *key) {
        Win *win = Find(key);
        if (!win) return;
        if (win->grabbed) Ungrab(win);
        XUnmapWindow(dpy, win->xid);
        XSync(dpy, False);
        win->mapped = false;
    }

    void Activate(BWindow *key) {
        Win *win = Find(key);
        if (!win) return;
        if (win->spec.kind == WindowKind::Popup) {
            XRaiseWindow(dpy, win->xid);
            return;
        }
        if (WindowManagerRunning()) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = win->xid;
            e.xclient.message_type = aActiveWindow;
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;  // from an application
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        } else {
            XRaiseWindow(dpy, win->xid);
            Focus(win);
        }
    }

    void Move(BWindow *key, BPoint where) {
        Win *win = Find(key);
        if (!win) return;
        int x = (int)where.x, y = (int)where.y;
        if (win->spec.kind != WindowKind::Popup) SetHints(win, x, y);
        XMoveWindow(dpy, win->xid, x, y);
        win->spec.frame.OffsetTo(where);
    }

    void Resize(BWindow *key, int width, int height) {
        Win *win = Find(key);
        if (!win || width <= 0 || height <= 0) return;
        win->width = width;
        win->height = height;
        if (win->spec.kind != WindowKind::Popup)
            SetHints(win, (int)win->spec.frame.left, (int)win->spec.frame.top);
        XResizeWindow(dpy, win->xid, (unsigned)width, (unsigned)height);
        win->spec.frame.right = win->spec.frame.left + width - 1;
        win->spec.frame.bottom = win->spec.frame.top + height - 1;
    }

    void StopThread() {
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            stopping = true;
        }
        uint64_t one = 1;
        if (wakeFd >= 0) {
            ssize_t n = write(wakeFd, &one, sizeof one);
            (void)n;
        }
        if (thread.joinable()) thread.join();
    }

    void Teardown() {
        StopThread();
        if (dpy) {
            for (auto &[key, win] : windows) {
                DestroyImage(win.get());  // client memory only once lost
                if (lost.load()) {
                    if (win->gc) x11::keep_after_loss(win->gc);
                } else {
                    if (win->gc) XFreeGC(dpy, win->gc);
                    XDestroyWindow(dpy, win->xid);
                }
            }
            if (systemColormap && !lost.load()) XFreeColormap(dpy, systemColormap);
        }
        windows.clear();
        byXid.clear();
        if (dpy) x11::close_connection(dpy);
        dpy = nullptr;
        if (wakeFd >= 0) close(wakeFd);
        wakeFd = -1;
    }
};

X11Presenter::X11Presenter() : fImpl(std::make_unique<Impl>()) {}

X11Presenter::~X11Presenter() { fImpl->Teardown(); }

std::unique_ptr<X11Presenter> X11Presenter::Open(const char *displayName, std::string *error,
                                                 bool allowSharedMemory) {
    std::unique_ptr<X11Presenter> p(new X11Presenter());
    Impl *impl = p->fImpl.get();
    impl->allowSharedMemory = allowSharedMemory;
    impl->displayName = displayName ? displayName : "";
    // The display is opened on the presenter thread, which keeps it.
    auto reason = std::make_shared<std::string>();
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> result = opened->get_future();
    impl->thread = std::thread([impl, opened, reason] {
        impl->threadId = std::this_thread::get_id();
        bool ok = impl->Setup(reason.get());
        opened->set_value(ok);
        if (ok) impl->Loop();
    });
    if (!result.get()) {
        impl->thread.join();
        if (error) *error = *reason;
        return nullptr;
    }
    return p;
}

color_space X11Presenter::ColorSpace() { return fImpl->space; }
BRect X11Presenter::Frame() { return fImpl->frame; }

void X11Presenter::OpenWindow(BWindow *window, const WindowSpec &spec, Surface *surface) {
    Impl *impl = fImpl.get();
    WindowSpec copy = spec;
    impl->Call([impl, window, copy, surface] { impl->Open(window, copy, surface); });
}

void X11Presenter::CloseWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window] { impl->Close(window); });
}

void X11Presenter::ShowWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window] { impl->Show(window); });
}

void X11Presenter::HideWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window] { impl->Hide(window); });
}

void X11Presenter::SetTitle(BWindow *window, const std::string &title) {
    Impl *impl = fImpl.get();
    impl->Post([impl, window, title] {
        if (Win *win = impl->Find(window)) {
            win->spec.title = title;
            impl->SetTitleNow(win, title);
        }
    });
}

void X11Presenter::MoveWindow(BWindow *window, BPoint where) {
    Impl *impl = fImpl.get();
    impl->Post([impl, window, where] { impl->Move(window, where); });
}

void X11Presenter::ResizeWindow(BWindow *window, int32 width, int32 height) {
    Impl *impl = fImpl.get();
    impl->Call([impl, window, width, height] { impl->Resize(window, width, height); });
}

void X11Presenter::ActivateWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    impl->Post([impl, window] { impl->Activate(window); });
}

void X11Presenter::Present(BWindow *window, BRect rect) {
    Impl *impl = fImpl.get();
    if (!rect.IsValid()) return;
    int x = (int)rect.left, y = (int)rect.top;
    int w = (int)rect.right - x + 1, h = (int)rect.bottom - y + 1;
    impl->Post([impl, window, x, y, w, h] {
        Win *win = impl->Find(window);
        if (win && win->mapped) impl->Paint(win, x, y, w, h);
    });
}

void X11Presenter::Flush(BWindow *) {
    Impl *impl = fImpl.get();
    impl->Call([impl] { XSync(impl->dpy, False); });
}

PointerState X11Presenter::Pointer() {
    Impl *impl = fImpl.get();
    PointerState state;
    {
        std::lock_guard<std::mutex> lock(impl->pointerMutex);
        state = impl->pointer;
    }
    // Ask the server: between events (the pointer outside our windows, no
    // button held) the cached state would be stale.
    impl->Call([impl, &state] {
        Window rootReturn, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (XQueryPointer(impl->dpy, impl->root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) {
            state.where = BPoint((float)rx, (float)ry);
            state.buttons = (uint32)buttons_from_state(mask);
            impl->UpdatePointer(rx, ry, (int32)state.buttons);
        }
    });
    return state;
}

std::unique_ptr<DesktopBackend> X11Presenter::MakeDesktopBackend() {
    return make_x11_root_desktop(fImpl->displayName.c_str());
}

void X11Presenter::Shutdown() { fImpl->Teardown(); }

void X11Presenter::SetInputSink(InputSink sink) {
    std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
    fImpl->sink = std::move(sink);
}

void X11Presenter::SetConnectionLostHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(fImpl->hooksMutex);
    fImpl->lostHandler = std::move(handler);
}

bool X11Presenter::ConnectionLost() const { return fImpl->lost.load(); }

bool X11Presenter::UsesSharedMemory() const {
    Impl *impl = fImpl.get();
    bool shm = false;
    impl->Call([impl, &shm] { shm = impl->shmAvailable; });
    return shm;
}

bool X11Presenter::WindowManagerRunning() {
    Impl *impl = fImpl.get();
    bool running = false;
    impl->Call([impl, &running] { running = impl->WindowManagerRunning(); });
    return running;
}

unsigned long X11Presenter::NativeWindow(BWindow *window) {
    Impl *impl = fImpl.get();
    unsigned long id = 0;
    impl->Call([impl, window, &id] {
        if (Win *win = impl->Find(window)) id = win->xid;
    });
    return id;
}

unsigned long X11Presenter::NativeColormap(BWindow *window) {
    Impl *impl = fImpl.get();
    unsigned long id = 0;
    impl->Call([impl, window, &id] {
        if (Win *win = impl->Find(window)) id = win->colormap;
    });
    return id;
}

const std::string &X11Presenter::DisplayName() const { return fImpl->displayName; }

}  // namespace platform
