// Status codes in words, for the lines report_trouble writes.
#include <cstdio>

#include "kernel/KernelInternal.h"

namespace platform {

// Named codes return string literals, which stay valid for the life of the program. Any other code
// is formatted into one buffer per thread, so the next unnamed code on the same thread overwrites
// the earlier text. Copy the first result before asking for a second, or both pointers will show
// the later number.
const char *status_text(status_t status) {
    switch (status) {
        // Case labels must differ in value, so a second name for a code already listed would not
        // compile here.
        case B_OK: return "no error";
        case B_ERROR: return "general error";
        case B_NO_MEMORY: return "out of memory";
        case B_IO_ERROR: return "input/output error";
        case B_PERMISSION_DENIED: return "permission denied";
        case B_BAD_INDEX: return "index out of range";
        case B_BAD_TYPE: return "bad type";
        case B_BAD_VALUE: return "bad value";
        case B_MISMATCHED_VALUES: return "mismatched values";
        case B_NAME_NOT_FOUND: return "name not found";
        case B_NAME_IN_USE: return "name in use";
        case B_TIMED_OUT: return "timed out";
        case B_INTERRUPTED: return "interrupted";
        case B_WOULD_BLOCK: return "would block";
        case B_CANCELED: return "canceled";
        case B_NO_INIT: return "not initialised";
        case B_BUSY: return "busy";
        case B_NOT_ALLOWED: return "not allowed";
        case B_BAD_SEM_ID: return "no such semaphore";
        case B_NO_MORE_SEMS: return "no semaphores left";
        case B_BAD_THREAD_ID: return "no such thread";
        case B_NO_MORE_THREADS: return "no threads left";
        case B_BAD_THREAD_STATE: return "thread in the wrong state";
        case B_BAD_HANDLER: return "no handler to deliver to";
        case B_BAD_PORT_ID: return "the looper is quitting";
        case B_DUPLICATE_REPLY: return "the message has been answered already";
        case B_BAD_REPLY: return "no one waits for a reply";
        case B_FILE_ERROR: return "file error";
        case B_ENTRY_NOT_FOUND: return "no such file or directory";
        case B_NAME_TOO_LONG: return "name too long";
        case B_IS_A_DIRECTORY: return "is a directory";
        case B_FILE_EXISTS: return "file exists";
        case B_NOT_A_DIRECTORY: return "not a directory";
        case B_DEVICE_FULL: return "no space left on device";
        // A code without a case is no failure: it leaves the switch and is given as its number, so
        // a new code works before it has words.
        default: break;
    }
    // Codes of no name: the number, in a buffer of the calling thread.
    static thread_local char other[32];
    // The longest text, "error -2147483648", takes 18 bytes with its NUL and so fits the buffer.
    std::snprintf(other, sizeof other, "error %d", (int)status);
    return other;
}

}  // namespace platform
