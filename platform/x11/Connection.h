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
// is lost. After that no Xlib call may be made on the Display except
// close_connection.
void on_connection_lost(Display *display, std::function<void()> callback);
bool connection_lost(Display *display);
// Closes the connection (unless it was lost) and forgets its callback.
void close_connection(Display *display);
// Closes a lost connection, socket and all, from the thread whose Xlib call
// met the loss: the only thread that may still call Xlib on it (Xlib keeps
// the display locked for that thread). From any other thread this would
// wait for ever; close_connection, which keeps what it held, is for those.
void close_lost_connection(Display *display);

// Whether id names a resource of one of the connections this process has
// open through connect_display (by the server's client part of the id).
bool owned_by_our_connections(XID id);

// After a connection is lost no Xlib call may be made on it, not even one
// that only frees memory (the thread that met the error may still hold the
// display's lock). What Xlib allocated for it (the Display, GCs) is kept
// here instead, reachable, until the process ends.
void keep_after_loss(const void *memory);

}  // namespace platform::x11
