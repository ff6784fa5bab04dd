// How the platform's own functions fail: a value, or the reason there is none.
//
//     Result<std::unique_ptr<DesktopBackend>> opened = open_something();
//     if (!opened) report_trouble("%s", opened.Reason().c_str());
//     else use(opened.Take());
//
// A failure is made from Failure{"why"}, which converts to any Result. The
// function that fails says why in a short phrase a user can read; whoever
// receives the failure reports it, once (report_trouble), or passes it on
// (return Failure{inner.Reason()}, or with words of its own around it). No
// function reports a failure and also returns it.
//
// A function that has nothing to give back returns Result<void>; success is
// `return {};`:
//
//     Result<void> written = write_something(path);
//     if (!written) report_trouble("cannot write %s: %s", path, written.Reason().c_str());
//
// A caller that must tell one failure from another (no one there, or no
// answer in time) reads Code(): what the function's comment says it sets,
// 0 where it says nothing.
//
// Calls of the Be API keep their status_t; everything else that can fail
// returns a Result rather than a bool or pointer with a reason beside it.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace platform {

struct Failure {
    std::string reason;
    int code = 0;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : fValue(std::move(value)) {}
    Result(Failure failure) : fReason(std::move(failure.reason)), fCode(failure.code) {
        if (fReason.empty()) fReason = "no reason given";
    }

    bool Ok() const { return fValue.has_value(); }
    explicit operator bool() const { return Ok(); }
    // Only on success.
    T &operator*() { return *fValue; }
    T *operator->() { return &*fValue; }
    // The value, moved out; T() after a failure.
    T Take() { return fValue ? std::move(*fValue) : T(); }
    // Empty on success.
    const std::string &Reason() const { return fReason; }
    // The failure's kind; 0 on success.
    int Code() const { return fCode; }

private:
    std::optional<T> fValue;
    std::string fReason;
    int fCode = 0;
};

// Success without a value, or the reason of a failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : fFailed(true), fReason(std::move(failure.reason)), fCode(failure.code) {
        if (fReason.empty()) fReason = "no reason given";
    }

    bool Ok() const { return !fFailed; }
    explicit operator bool() const { return Ok(); }
    // Empty on success.
    const std::string &Reason() const { return fReason; }
    // The failure's kind; 0 on success.
    int Code() const { return fCode; }

private:
    bool fFailed = false;
    std::string fReason;
    int fCode = 0;
};

}  // namespace platform
