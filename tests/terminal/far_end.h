// SPDX-License-Identifier: MIT
// The far end of a link under test: keys written on `to`, what the program
// sends read from `from` by a thread and kept (and handed to `feed`, a model
// terminal say, as it comes).  The thread is running before the constructor
// returns, and fork_quietly() forks while it is outside its locked part (the
// only one where it allocates), so a child never inherits a lock held by a
// thread still starting or allocating.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class FarEnd {
public:
    static constexpr auto TIME_LIMIT = std::chrono::seconds(10);

    FarEnd(int to_fd, int from_fd, std::function<void(std::string_view)> feed = {})
        : to(to_fd), from(from_fd), feed_(std::move(feed)) {
        reader_ = std::thread([this] { read_loop(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    ~FarEnd() { stop(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    void type(const std::string& bytes) const {
        ASSERT_EQ(write(to, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until `done` holds for what came so far, or the time limit.
    bool wait_for(const std::function<bool(const std::string&)>& done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, TIME_LIMIT, [&] { return done(raw_); });
    }
    bool wait_for_text(const std::string& text) {
        return wait_for([&](const std::string& raw) { return raw.find(text) != std::string::npos; });
    }
    std::string output() { return output_since(0); }
    std::string output_since(std::size_t from_byte) {
        std::lock_guard lock(mutex_);
        return raw_.substr(std::min(from_byte, raw_.size()));
    }
    std::size_t output_size() {
        std::lock_guard lock(mutex_);
        return raw_.size();
    }
    // Runs `f` with what `feed` was given kept still.
    template <typename F>
    auto locked(F f) {
        std::lock_guard lock(mutex_);
        return f();
    }
    pid_t fork_quietly() {
        std::lock_guard lock(mutex_);
        return fork();
    }
    // Stops reading: a far end that no longer takes what is sent.
    void stop() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    const int to;
    const int from;

private:
    void read_loop() {
        {
            std::lock_guard lock(mutex_);
            started_ = true;
            changed_.notify_all();
        }
        char buf[4096];
        while (!stop_) {
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(from, buf, sizeof buf);
            if (n == 0) return;
            if (n < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a pty's master without its slave
                continue;
            }
            std::lock_guard lock(mutex_);
            raw_.append(buf, static_cast<std::size_t>(n));
            if (feed_) feed_(std::string_view(buf, static_cast<std::size_t>(n)));
            changed_.notify_all();
        }
    }

    std::function<void(std::string_view)> feed_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string raw_;
    bool started_ = false;
};
