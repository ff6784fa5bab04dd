// BMessage: a what code and named, typed fields.
//
// Input messages posted by the display carry these fields:
//   B_MOUSE_DOWN/UP/MOVED: "when" int64, "where" BPoint (window coordinates),
//     "screen_where" BPoint, "buttons" int32, "modifiers" int32,
//     "clicks" int32 (down only)
//   B_KEY_DOWN/UP: "when" int64, "bytes" string (the key byte of the kit such as
//     B_UP_ARROW, or the UTF-8 text of the key), "raw_char" int32,
//     "key" int32 (for B_FUNCTION_KEY which one, B_F1_KEY ...; else the
//     display's own code of the key), "modifiers" int32
//   B_SCREEN_CHANGED: "frame" BRect, "mode" int32 (the new color_space)
//   B_WINDOW_ACTIVATED: "active" bool
//
// A message may wait for a reply (IsSourceWaiting): the first SendReply made
// by whoever handles it, or any copy of it, answers; one deleted with every
// copy unanswered answers B_NO_REPLY.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "AppDefs.h"
#include "SupportDefs.h"

class BPoint;
class BRect;
class BHandler;

class BMessage {
public:
    uint32 what;

    BMessage();
    explicit BMessage(uint32 what);
    BMessage(const BMessage &other);
    BMessage &operator=(const BMessage &other);
    virtual ~BMessage();

    status_t AddInt8(const char *name, int8 value);
    status_t AddInt16(const char *name, int16 value);
    status_t AddInt32(const char *name, int32 value);
    status_t AddInt64(const char *name, int64 value);
    status_t AddBool(const char *name, bool value);
    status_t AddFloat(const char *name, float value);
    status_t AddDouble(const char *name, double value);
    status_t AddString(const char *name, const char *value);
    status_t AddPoint(const char *name, BPoint value);
    status_t AddRect(const char *name, BRect value);
    status_t AddPointer(const char *name, const void *value);
    status_t AddMessage(const char *name, const BMessage *value);

    // Find*: the index-th value of that name and type. B_NAME_NOT_FOUND when
    // no field has the name, B_BAD_TYPE when it has another type, B_BAD_INDEX
    // when the index is out of range. *value is untouched on failure.
    status_t FindInt8(const char *name, int8 *value) const;
    status_t FindInt16(const char *name, int16 *value) const;
    status_t FindInt32(const char *name, int32 *value) const;
    status_t FindInt32(const char *name, int32 index, int32 *value) const;
    status_t FindInt64(const char *name, int64 *value) const;
    status_t FindBool(const char *name, bool *value) const;
    status_t FindFloat(const char *name, float *value) const;
    status_t FindDouble(const char *name, double *value) const;
    status_t FindString(const char *name, const char **value) const;
    status_t FindString(const char *name, std::string *value) const;
    status_t FindPoint(const char *name, BPoint *value) const;
    status_t FindRect(const char *name, BRect *value) const;
    status_t FindPointer(const char *name, void **value) const;
    status_t FindMessage(const char *name, BMessage *value) const;

    // The index-th field of type (B_ANY_TYPE: of any type), in the order the
    // fields were added: its name, type and number of values.
    status_t GetInfo(type_code type, int32 index, const char **nameFound, type_code *typeFound,
                     int32 *countFound = nullptr) const;

    // The reply to a message whose sender waits for one: B_OK for the first,
    // B_DUPLICATE_REPLY after it, B_BAD_REPLY when no one waits.
    status_t SendReply(BMessage *reply);
    status_t SendReply(uint32 command);
    bool IsSourceWaiting() const;

    bool HasField(const char *name) const;
    status_t RemoveName(const char *name);
    status_t MakeEmpty();
    bool IsEmpty() const;
    int32 CountFields() const;

    // Convenience accessors with a default, as later kits offer.
    int32 GetInt32(const char *name, int32 defaultValue) const;
    bool GetBool(const char *name, bool defaultValue) const;

private:
    friend void platform_wait_for_reply(BMessage *, std::function<void(const BMessage &)>);
    struct Field;
    struct ReplyTo;
    std::shared_ptr<ReplyTo> fReplyTo;
    std::vector<std::unique_ptr<Field>> fFields;
    const Field *FindField(const char *name) const;
    Field *FindOrAddField(const char *name, type_code type, status_t *error);
};
