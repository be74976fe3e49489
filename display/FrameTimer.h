// TZelkTimer (unit ZelkTimer) calls OnTimer every Interval milliseconds, from its
// worker thread (handed to the main thread with Synchronize, or on the worker)
// or from a window timer; TTimerThread is the worker.
//
// The worker reads Enabled, Interval, SyncEvent and OnTimer while the main thread
// sets them, so they are atomics (OnTimer under a mutex). The worker reaches its
// timer only through a link that the timer's destructor clears: a tick already
// handed to the main thread then finds no timer, and a tick running on the worker
// is waited for.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/base/Classes.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Thread.h"

namespace zelk {

class TZelkTimer;

// What the worker knows of its timer; owner is cleared when the timer goes.
struct TTimerLink {
    std::recursive_mutex mutex;  // held by the worker while a tick runs on it
    std::atomic<TZelkTimer*> owner{nullptr};
};

class TTimerThread : public TThread {
public:
    ZELK_CLASS_NAME(TTimerThread)
    // Created suspended when enabled is false (the timer always passes false);
    // frees itself when Execute returns.
    TTimerThread(TZelkTimer* timer, bool enabled);

    TZelkTimer* OwnerTimer() const { return link_->owner.load(); }
    // Milliseconds to sleep; read anew before every sleep.
    std::atomic<uint32_t> WaitInterval{1000};

protected:
    void Execute() override;

private:
    friend class TZelkTimer;
    bool IsClosed() const;
    void TickOnce();
    void ReportError();

    std::shared_ptr<TTimerLink> link_;
    std::exception_ptr PendingError;
};

class TZelkTimer : public TComponent {
public:
    ZELK_CLASS_NAME(TZelkTimer)
    explicit TZelkTimer(TComponent* owner = nullptr);
    ~TZelkTimer() override;

    bool Enabled() const { return enabled_.load(); }
    void SetEnabled(bool value);
    uint32_t Interval() const { return interval_.load(); }
    void SetInterval(uint32_t value);
    bool SyncEvent() const { return syncEvent_.load(); }
    void SetSyncEvent(bool value) { syncEvent_.store(value); }
    bool Threaded() const { return threaded_.load(); }
    void SetThreaded(bool value);
    TThreadPriority ThreadPriority() const { return priority_.load(); }
    void SetThreadPriority(TThreadPriority value);
    TNotifyEvent OnTimer() const;
    void SetOnTimer(TNotifyEvent handler);

    // Runs method in the main thread while the worker runs; directly when called
    // on the main thread or when there is no worker. A call from the worker after
    // the timer began to go away is dropped: nothing may reach the timer then.
    void CallSynchronized(const TThreadMethod& method);

    HWND HiddenWindow() const { return hiddenWindow_; }
    TTimerThread* Worker() const { return worker_.load(); }

protected:
    virtual void Tick();

private:
    friend class TTimerThread;
    void Restart();
    void TimerWndProc(TMessage& message);
    bool HasOnTimer() const;

    std::atomic<bool> enabled_{true};
    std::atomic<uint32_t> interval_{1000};
    mutable std::mutex onTimerMutex_;
    TNotifyEvent onTimer_;
    HWND hiddenWindow_ = 0;
    std::atomic<bool> syncEvent_{true};
    std::atomic<bool> threaded_{true};
    std::atomic<TTimerThread*> worker_{nullptr};
    std::atomic<TThreadPriority> priority_{TThreadPriority::tpNormal};
    std::atomic<bool> destroying_{false};
    std::shared_ptr<TTimerLink> link_;
    // Restart runs on the main thread and, when a tick on the worker changes the
    // interval, on the worker: one at a time, so suspend and resume stay paired.
    std::mutex restartMutex_;
};

}  // namespace zelk
