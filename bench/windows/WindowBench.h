// What the benchmarks of the window layer share: a form of the offscreen platform
// holding the one control measured, and a thread that runs one timed job at a
// time, as the frame timer's worker runs a tick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"

namespace zelk::bench {

// CPU time of the calling thread: on a shared machine wall time mostly measures
// the wait for a core.
inline double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU time of every thread of the process: what a player costs the machine,
// whichever of its threads does the work.
inline double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A shown form whose client area holds the control; prepare runs before it shows.
template <class Control>
struct OffscreenScene {
    OffscreenScene(int side, const std::function<void(Control&)>& prepare) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        Application().Initialize();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, side + TForm::kFrameWidth, side + TForm::kFrameHeight);
        control = std::make_unique<Control>(form.get());
        control->SetParent(form.get());
        prepare(*control);
        form->Show();
        Settle();
    }
    // Runs what waits on the main thread: presentations and paints.
    void Settle() {
        Application().ProcessMessages();
        control->Update();
    }
    std::unique_ptr<TForm> form;
    std::unique_ptr<Control> control;
};

// Runs one job at a time on its own thread and says how long the job took by the
// given clock; the job's exception is raised again in the caller.
class TimedWorker {
public:
    explicit TimedWorker(double (*clock)() = ThreadSeconds) : clock_(clock), thread_([this] { Loop(); }) {}
    ~TimedWorker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    TimedWorker(const TimedWorker&) = delete;
    TimedWorker& operator=(const TimedWorker&) = delete;

    double Run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        job_ = std::move(job);
        wake_.notify_all();
        wake_.wait(lock, [&] { return !job_; });
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        return seconds_;
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return job_ || stop_; });
            if (stop_) return;
            lock.unlock();
            const double start = clock_();
            std::exception_ptr error;
            try {
                job_();
            } catch (...) {
                error = std::current_exception();
            }
            const double seconds = clock_() - start;
            lock.lock();
            error_ = error;
            seconds_ = seconds;
            job_ = nullptr;
            wake_.notify_all();
        }
    }

    double (*const clock_)();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool stop_ = false;
    double seconds_ = 0;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace zelk::bench
