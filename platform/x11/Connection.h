// Connections to the X server, shared by every part of the platform that
// opens one (the presenter's, the desktop's, the throw-away one that keeps
// the background at exit).
//
// Xlib's default handlers end the program on any protocol error and on a lost
// connection. Ours are installed once: protocol errors go to the ErrorTrap
// active on the calling thread (ErrorTrap.h) and are otherwise ignored; a lost
// connection marks that Display dead and calls the callback registered for it
// instead of exiting.
#pragma once
#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "Result.h"

namespace platform::x11 {

// Installs the handlers (idempotent) and XInitThreads.
void install_error_handlers();

// Opens a connection with the handlers installed (name NULL: $DISPLAY), or
// says in a short phrase why it cannot. A server that does not answer within
// a few seconds counts as a failure; one that goes away while the connection
// is being made too (never the end of the process).
Result<Display *> connect_display(const char *name);

// Called (on the thread that made the failing Xlib call) when the connection
// is lost. After that only that thread may make an Xlib call on the Display
// (Xlib keeps the display locked for it; any other thread's call would wait
// for ever), and every request it makes is dropped.
void on_connection_lost(Display *display, std::function<void()> callback);
bool connection_lost(Display *display);
// Lost, and by an Xlib call of the calling thread.
bool connection_lost_here(Display *display);
// Closes the connection, socket and all, and forgets its callback. A
// connection lost by another thread's call cannot be closed here: it is kept
// (keep_after_loss), descriptor included, until the process ends. So a
// connection that more than one thread calls on is closed, once lost, by the
// thread that met the loss.
void close_connection(Display *display);

// Whether id names a resource of one of the connections this process has
// open through connect_display (by the server's client part of the id).
bool owned_by_our_connections(XID id);

// After a connection is lost no thread but the one that met the loss may
// make an Xlib call on it, not even one that only frees memory (that thread
// may still hold the display's lock). What Xlib allocated for it (the
// Display, GCs) that cannot be freed on that thread is kept here instead,
// reachable, until the process ends.
void keep_after_loss(const void *memory);

}  // namespace platform::x11
