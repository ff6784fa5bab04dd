// BMessage: named fields, each an array of values of one type.
#include "Message.h"

#include <atomic>
#include <cstring>
#include <variant>

#include "Point.h"
#include "Rect.h"

// The type code and the variant alternative in values must agree: the Add methods pair them, and
// find_value checks only the code before its std::get, which throws on a mismatch. A nested
// message sits behind a shared pointer to const, so copying a field shares it instead of cloning
// it.
struct BMessage::Field {
    using Value = std::variant<int8, int16, int32, int64, bool, float, double, std::string, BPoint, BRect, const void *,
                               std::shared_ptr<const BMessage>>;
    std::string name;
    type_code type;
    std::vector<Value> values;
};

// Who waits for the reply: answered once, by the first SendReply of any
// copy, or with B_NO_REPLY when the last copy goes unanswered.
struct BMessage::ReplyTo {
    std::function<void(const BMessage &)> answer;
    std::atomic<bool> answered{false};
    // The exchange picks one winner when copies are answered from several threads. The flag is set
    // before the callback runs, so a second reply made from inside the callback is refused too.
    bool Answer(const BMessage &reply) {
        if (answered.exchange(true)) return false;
        answer(reply);
        return true;
    }
    // Runs on whichever thread drops the last reference, so the callback must cope with being
    // called from there.
    ~ReplyTo() {
        if (!answered.load()) answer(BMessage(B_NO_REPLY));
    }
};

// Copies made after this call share the reply target; copies made earlier do not. A target the
// message already had is released, which answers it with B_NO_REPLY if this was its last
// unanswered reference.
void platform_wait_for_reply(BMessage *message, std::function<void(const BMessage &)> answer) {
    auto to = std::make_shared<BMessage::ReplyTo>();
    to->answer = std::move(answer);
    message->fReplyTo = std::move(to);
}

namespace {

template <typename F, typename T>
status_t add_value(F *field, status_t error, T value) {
    // A null field means FindOrAddField refused, and error then holds its reason.
    if (!field) return error;
    field->values.emplace_back(std::move(value));
    return B_OK;
}

}  // namespace

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 w) : what(w) {}

// Fields are cloned, but the reply target is shared, so a reply to a posted copy answers for the
// original as well. It also means B_NO_REPLY waits until both are gone.
BMessage::BMessage(const BMessage &other) : what(other.what), fReplyTo(other.fReplyTo) {
    for (const auto &f : other.fFields) fFields.push_back(std::make_unique<Field>(*f));
}

BMessage &BMessage::operator=(const BMessage &other) {
    if (this == &other) return *this;
    what = other.what;
    fReplyTo = other.fReplyTo;
    // The new fields are built in full before the old ones are freed, because other may be a
    // message nested in this one, as when FindMessage is given the message it searches.
    std::vector<std::unique_ptr<Field>> copy;
    for (const auto &f : other.fFields) copy.push_back(std::make_unique<Field>(*f));
    fFields = std::move(copy);
    return *this;
}

BMessage::~BMessage() = default;

const BMessage::Field *BMessage::FindField(const char *name) const {
    if (!name) return nullptr;
    for (const auto &f : fFields)
        if (f->name == name) return f.get();
    return nullptr;
}

// Writes error only on failure, so callers start it at B_OK. Fields are held by pointer, so the
// result stays valid while further fields are added, until its field is removed or replaced.
BMessage::Field *BMessage::FindOrAddField(const char *name, type_code type, status_t *error) {
    if (!name) {
        *error = B_BAD_VALUE;
        return nullptr;
    }
    for (auto &f : fFields) {
        if (f->name == name) {
            if (f->type != type) {
                *error = B_BAD_TYPE;
                return nullptr;
            }
            return f.get();
        }
    }
    auto f = std::make_unique<Field>();
    f->name = name;
    f->type = type;
    fFields.push_back(std::move(f));
    return fFields.back().get();
}

// Add*: a field that exists with another type refuses the value (B_BAD_TYPE).
#define HALCYRA_ADD(Method, Type, Code, Stored)               \
    status_t BMessage::Method(const char *name, Type value) { \
        status_t error = B_OK;                                \
        Field *f = FindOrAddField(name, Code, &error);        \
        return add_value(f, error, Stored);                   \
    }

// Adding under an existing name appends: AddInt32 of 7 and then 9 under one name leaves a single
// field with the values 7 and 9.
HALCYRA_ADD(AddInt8, int8, B_INT8_TYPE, value)
HALCYRA_ADD(AddInt16, int16, B_INT16_TYPE, value)
HALCYRA_ADD(AddInt32, int32, B_INT32_TYPE, value)
HALCYRA_ADD(AddInt64, int64, B_INT64_TYPE, value)
HALCYRA_ADD(AddBool, bool, B_BOOL_TYPE, value)
HALCYRA_ADD(AddFloat, float, B_FLOAT_TYPE, value)
HALCYRA_ADD(AddDouble, double, B_DOUBLE_TYPE, value)
HALCYRA_ADD(AddPoint, BPoint, B_POINT_TYPE, value)
HALCYRA_ADD(AddRect, BRect, B_RECT_TYPE, value)
HALCYRA_ADD(AddPointer, const void *, B_POINTER_TYPE, value)
#undef HALCYRA_ADD

status_t BMessage::AddString(const char *name, const char *value) {
    // Refused before the field is looked up, so a failed call leaves no empty field behind.
    if (!value) return B_BAD_VALUE;
    status_t error = B_OK;
    Field *f = FindOrAddField(name, B_STRING_TYPE, &error);
    return add_value(f, error, std::string(value));
}

status_t BMessage::AddMessage(const char *name, const BMessage *value) {
    if (!value) return B_BAD_VALUE;
    status_t error = B_OK;
    Field *f = FindOrAddField(name, B_MESSAGE_TYPE, &error);
    auto copy = std::make_shared<BMessage>(*value);
    // Without this the nested copy would keep the outer world's reply target alive, holding back
    // B_NO_REPLY, and could be used to answer it.
    copy->fReplyTo.reset();
    return add_value(f, error, std::shared_ptr<const BMessage>(std::move(copy)));
}

namespace {

// The index-th value of a field of the given type, or the error.
template <typename T, typename F>
status_t find_value(const F *f, type_code type, int32 index, const T **out) {
    // A null name ends up here too, since FindField returns null for it.
    if (!f) return B_NAME_NOT_FOUND;
    if (f->type != type) return B_BAD_TYPE;
    // With three values, indexes 0 to 2 pass and 3 gives B_BAD_INDEX.
    if (index < 0 || index >= (int32)f->values.size()) return B_BAD_INDEX;
    *out = &std::get<T>(f->values[index]);
    return B_OK;
}

}  // namespace

// These read the first value only. A null value pointer turns the call into a test for presence
// and type; on an error the caller's variable is left untouched.
#define HALCYRA_FIND(Method, Type, Code)                                   \
    status_t BMessage::Method(const char *name, Type *value) const {       \
        const Type *found = nullptr;                                       \
        status_t err = find_value<Type>(FindField(name), Code, 0, &found); \
        if (err == B_OK && value) *value = *found;                         \
        return err;                                                        \
    }

HALCYRA_FIND(FindInt8, int8, B_INT8_TYPE)
HALCYRA_FIND(FindInt16, int16, B_INT16_TYPE)
HALCYRA_FIND(FindInt32, int32, B_INT32_TYPE)
HALCYRA_FIND(FindInt64, int64, B_INT64_TYPE)
HALCYRA_FIND(FindBool, bool, B_BOOL_TYPE)
HALCYRA_FIND(FindFloat, float, B_FLOAT_TYPE)
HALCYRA_FIND(FindDouble, double, B_DOUBLE_TYPE)
HALCYRA_FIND(FindPoint, BPoint, B_POINT_TYPE)
HALCYRA_FIND(FindRect, BRect, B_RECT_TYPE)
#undef HALCYRA_FIND

status_t BMessage::FindInt32(const char *name, int32 index, int32 *value) const {
    const int32 *found = nullptr;
    status_t err = find_value<int32>(FindField(name), B_INT32_TYPE, index, &found);
    if (err == B_OK && value) *value = *found;
    return err;
}

// The pointer leads into the message's own string. It goes stale when the field is removed or
// replaced, and may do so when another string is added to the same field, since the vector can
// move its elements.
status_t BMessage::FindString(const char *name, const char **value) const {
    const std::string *found = nullptr;
    status_t err = find_value<std::string>(FindField(name), B_STRING_TYPE, 0, &found);
    if (err == B_OK && value) *value = found->c_str();
    return err;
}

status_t BMessage::FindString(const char *name, std::string *value) const {
    const std::string *found = nullptr;
    status_t err = find_value<std::string>(FindField(name), B_STRING_TYPE, 0, &found);
    if (err == B_OK && value) *value = *found;
    return err;
}

status_t BMessage::FindPointer(const char *name, void **value) const {
    const void *const *found = nullptr;
    status_t err = find_value<const void *>(FindField(name), B_POINTER_TYPE, 0, &found);
    // AddPointer takes a const pointer, and that constness is dropped here; the caller must know
    // whether the target may be written.
    if (err == B_OK && value) *value = const_cast<void *>(*found);
    return err;
}

status_t BMessage::FindMessage(const char *name, BMessage *value) const {
    const std::shared_ptr<const BMessage> *found = nullptr;
    status_t err = find_value<std::shared_ptr<const BMessage>>(FindField(name), B_MESSAGE_TYPE, 0, &found);
    // This assignment replaces the reply target of value as well, with none, since AddMessage
    // cleared it in the nested copy.
    if (err == B_OK && value) *value = **found;
    return err;
}

// The index counts only fields of the wanted type, in the order they were added. With int32 "a",
// string "b" and int32 "c", asking for B_INT32_TYPE at index 1 skips "b" and finds "c"; index 2
// gives B_BAD_INDEX. The name handed out belongs to the field and lasts no longer than it.
status_t BMessage::GetInfo(type_code type, int32 index, const char **nameFound, type_code *typeFound,
                           int32 *countFound) const {
    if (index < 0) return B_BAD_INDEX;
    int32 seen = 0;
    for (const auto &f : fFields) {
        if (type != B_ANY_TYPE && f->type != type) continue;
        if (seen++ != index) continue;
        if (nameFound) *nameFound = f->name.c_str();
        if (typeFound) *typeFound = f->type;
        if (countFound) *countFound = (int32)f->values.size();
        return B_OK;
    }
    // Nothing matched the type at all, which for B_ANY_TYPE means an empty message.
    return seen == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

status_t BMessage::SendReply(BMessage *reply) {
    if (!reply) return B_BAD_VALUE;
    if (!fReplyTo) return B_BAD_REPLY;
    // The target is kept after an answer, which is how a second reply gets B_DUPLICATE_REPLY
    // instead of B_BAD_REPLY.
    if (!fReplyTo->Answer(*reply)) return B_DUPLICATE_REPLY;
    return B_OK;
}

status_t BMessage::SendReply(uint32 command) {
    BMessage reply(command);
    return SendReply(&reply);
}

// Only a snapshot: another copy may reply right after the load, so SendReply can still report a
// duplicate.
bool BMessage::IsSourceWaiting() const { return fReplyTo && !fReplyTo->answered.load(); }

bool BMessage::HasField(const char *name) const { return FindField(name) != nullptr; }

status_t BMessage::RemoveName(const char *name) {
    if (!name) return B_BAD_VALUE;
    for (auto it = fFields.begin(); it != fFields.end(); ++it) {
        if ((*it)->name == name) {
            // Stopping at the first match is enough, as FindOrAddField keeps names unique.
            fFields.erase(it);
            return B_OK;
        }
    }
    return B_NAME_NOT_FOUND;
}

// Clears the fields only; what and the reply target stay, so the message can still be replied to.
status_t BMessage::MakeEmpty() {
    fFields.clear();
    return B_OK;
}

bool BMessage::IsEmpty() const { return fFields.empty(); }

int32 BMessage::CountFields() const { return (int32)fFields.size(); }

// A missing field and one of another type both give the default: with an int64 field "n",
// GetInt32("n", 5) returns 5.
int32 BMessage::GetInt32(const char *name, int32 defaultValue) const {
    int32 v = defaultValue;
    return FindInt32(name, &v) == B_OK ? v : defaultValue;
}

bool BMessage::GetBool(const char *name, bool defaultValue) const {
    bool v = defaultValue;
    return FindBool(name, &v) == B_OK ? v : defaultValue;
}
