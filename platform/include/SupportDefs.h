// Basic types and error codes of the kit.
#pragma once
#include <cstddef>
#include <cstdint>

// Gives the kit fixed-width integer names and, built on them, its status codes and the tags for
// message field types. A status is a signed 32-bit number in which zero is success and each error
// listed here is negative. The errors are grouped by base, so a code's value shows which group it
// came from.
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef int32 status_t;
typedef int64 bigtime_t;
typedef uint32 type_code;

enum : status_t {
    B_OK = 0,
    B_ERROR = -1,
};

// The cast makes this the lowest int32, so base plus offset stays signed and negative. Without it
// the sums would be unsigned and too large for the status_t enums below, which would not compile.
#define B_GENERAL_ERROR_BASE ((status_t)0x80000000)
#define B_OS_ERROR_BASE (B_GENERAL_ERROR_BASE + 0x1000)
#define B_APP_ERROR_BASE (B_GENERAL_ERROR_BASE + 0x2000)
#define B_INTERFACE_ERROR_BASE (B_GENERAL_ERROR_BASE + 0x3000)
#define B_STORAGE_ERROR_BASE (B_GENERAL_ERROR_BASE + 0x6000)

enum : status_t {
    B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0,
    B_IO_ERROR = B_GENERAL_ERROR_BASE + 1,
    B_PERMISSION_DENIED = B_GENERAL_ERROR_BASE + 2,
    B_BAD_INDEX = B_GENERAL_ERROR_BASE + 3,
    B_BAD_TYPE = B_GENERAL_ERROR_BASE + 4,
    B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5,
    B_MISMATCHED_VALUES = B_GENERAL_ERROR_BASE + 6,
    B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 7,
    B_NAME_IN_USE = B_GENERAL_ERROR_BASE + 8,
    B_TIMED_OUT = B_GENERAL_ERROR_BASE + 9,
    B_INTERRUPTED = B_GENERAL_ERROR_BASE + 10,
    B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 11,
    B_CANCELED = B_GENERAL_ERROR_BASE + 12,
    B_NO_INIT = B_GENERAL_ERROR_BASE + 13,
    B_BUSY = B_GENERAL_ERROR_BASE + 14,
    B_NOT_ALLOWED = B_GENERAL_ERROR_BASE + 15,

    B_BAD_SEM_ID = B_OS_ERROR_BASE + 0,
    B_NO_MORE_SEMS = B_OS_ERROR_BASE + 1,
    // Thread codes start 0x100 above the semaphore codes in the same group: 0x80000000 + 0x1000 +
    // 0x100 gives 0x80001100.
    B_BAD_THREAD_ID = B_OS_ERROR_BASE + 0x100,
    B_NO_MORE_THREADS = B_OS_ERROR_BASE + 0x101,
    B_BAD_THREAD_STATE = B_OS_ERROR_BASE + 0x102,

    B_BAD_HANDLER = B_APP_ERROR_BASE + 4,
    B_BAD_PORT_ID = B_APP_ERROR_BASE + 10,

    B_ENTRY_NOT_FOUND = B_STORAGE_ERROR_BASE + 3,
    B_FILE_EXISTS = B_STORAGE_ERROR_BASE + 2,
    B_NOT_A_DIRECTORY = B_STORAGE_ERROR_BASE + 7,
    B_DEVICE_FULL = B_STORAGE_ERROR_BASE + 14,
};

// Type codes of message fields.
enum : type_code {
    // Four characters packed into one 32-bit integer; the compiler chooses the packing, so compare
    // by name, not by number.
    B_INT8_TYPE = 'BYTE',
    B_INT16_TYPE = 'SHRT',
    B_INT32_TYPE = 'LONG',
    B_INT64_TYPE = 'LLNG',
    B_BOOL_TYPE = 'BOOL',
    B_FLOAT_TYPE = 'FLOT',
    B_DOUBLE_TYPE = 'DBLE',
    B_STRING_TYPE = 'CSTR',
    B_POINT_TYPE = 'BPNT',
    B_RECT_TYPE = 'RECT',
    B_POINTER_TYPE = 'PNTR',
    B_ANY_TYPE = 'ANYT',
};
