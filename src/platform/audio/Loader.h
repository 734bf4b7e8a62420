#pragma once
// One slow job (reading a SoundFont, decoding a sound) on a thread of its
// own. Whatever the job throws is caught and logged; the result is taken
// without waiting, so nothing on the beat's path ever waits for it; the
// thread is joined when the loader goes. Where no thread can be had, the
// job counts as failed.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

template <class T>
class Loader {
public:
    using Job = std::function<std::unique_ptr<T>()>;

    // `what` names the job in the log.
    Loader(const char *what, Job job) : what_(what)
    {
        try {
            thread_ = std::thread([this, job = std::move(job)] { Run(job); });
        } catch (const std::exception &e) {
            qWarning("%s: no thread to load on: %s", what_, e.what());
            Finish(nullptr);
        }
    }
    ~Loader()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    // Whether the job has ended, with a result or without.
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // The result once the job has ended; null before, or when it failed.
    T *Get() const { return Done() ? result_.get() : nullptr; }
    // For tests and benchmarks: waits up to `timeoutMs` for the job to end.
    bool Wait(int timeoutMs) const
    {
        std::unique_lock<std::mutex> guard(lock_);
        return ended_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return Done(); });
    }

private:
    void Run(const Job &job)
    {
        std::unique_ptr<T> result;
        try {
            result = job();
        } catch (const std::exception &e) {
            qWarning("%s: %s", what_, e.what());
        } catch (...) {
            qWarning("%s: failed", what_);
        }
        Finish(std::move(result));
    }
    void Finish(std::unique_ptr<T> result)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            result_ = std::move(result);
            done_.store(true, std::memory_order_release);
        }
        ended_.notify_all();
    }

    const char *what_;
    mutable std::mutex lock_;
    mutable std::condition_variable ended_;
    std::unique_ptr<T> result_; // written once, before done_
    std::atomic<bool> done_{false};
    std::thread thread_; // started once the rest is ready
};

} // namespace platform
