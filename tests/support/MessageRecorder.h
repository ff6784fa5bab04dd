// A handler that keeps a copy of every message that reaches it, with the
// thread it was handled on; safe to read from the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <Handler.h>
#include <Message.h>
#include <OS.h>

namespace halcyra_test {

struct MessageRecorder : BHandler {
    std::mutex m;
    std::condition_variable cv;
    std::vector<BMessage> got;
    std::vector<thread_id> threads;

    void MessageReceived(BMessage *message) override {
        std::lock_guard<std::mutex> g(m);
        got.push_back(*message);
        threads.push_back(find_thread(nullptr));
        cv.notify_all();
    }
    // Whether n messages came within ms milliseconds.
    bool WaitFor(size_t n, int ms = 2000) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    std::vector<BMessage> Got() {
        std::lock_guard<std::mutex> g(m);
        return got;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m);
        return got.size();
    }
};

}  // namespace halcyra_test
