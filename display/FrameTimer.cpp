#include "display/FrameTimer.h"

#include "platform/base/Errors.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Windows.h"

namespace zelk {

namespace {
constexpr uintptr_t kTimerId = 1;
constexpr const char* SNoTimers = "Not enough timers available";
}  // namespace

// ---- TTimerThread ------------------------------------------------------------

TTimerThread::TTimerThread(TZelkTimer* timer, bool enabled) : TThread(!enabled), link_(timer->link_) {
    SetFreeOnTerminate(true);
}

bool TTimerThread::IsClosed() const {
    return Terminated() || Application().Terminated() || link_->owner.load() == nullptr;
}

void TTimerThread::Execute() {
    while (!Terminated()) {
        WaitWhileSuspended();
        if (Terminated()) break;
        if (IsClosed()) {
            // The application is ending: nothing will tick again, so wait for the
            // termination request instead of spinning.
            WaitForTermination();
            continue;
        }
        SleepFor(WaitInterval.load());
        // A suspension during the sleep holds the tick back until resumed.
        WaitWhileSuspended();
        TickOnce();
    }
}

void TTimerThread::TickOnce() {
    std::lock_guard guard(link_->mutex);
    TZelkTimer* timer = link_->owner.load();
    if (timer == nullptr || IsClosed() || !timer->Enabled()) return;
    try {
        if (timer->SyncEvent()) {
            // The tick reaches the timer through the link: if the timer was
            // destroyed before the main thread got to it, it finds nothing.
            timer->CallSynchronized([link = link_] {
                if (TZelkTimer* owner = link->owner.load()) owner->Tick();
            });
        } else {
            timer->Tick();
        }
    } catch (...) {
        // Also an error handed back by Synchronize: the worker must outlive it
        // while the timer refers to it, so it is reported and ticking goes on.
        PendingError = std::current_exception();
        ReportError();
        PendingError = nullptr;
    }
}

void TTimerThread::ReportError() {
    try {
        std::rethrow_exception(PendingError);
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        if (Application().OnException)
            Application().OnException(this, error);
        else
            Application().ShowException(error);
    } catch (...) {
        const Exception unknown("Unknown error");
        if (Application().OnException)
            Application().OnException(this, unknown);
        else
            Application().ShowException(unknown);
    }
}

// ---- TZelkTimer --------------------------------------------------------------

TZelkTimer::TZelkTimer(TComponent* owner) : TComponent(owner), link_(std::make_shared<TTimerLink>()) {
    link_->owner.store(this);
    worker_.store(new TTimerThread(this, false));
}

TZelkTimer::~TZelkTimer() {
    Destroying();
    destroying_.store(true);
    enabled_.store(false);
    {
        std::lock_guard lock(onTimerMutex_);
        onTimer_ = nullptr;
    }
    TTimerThread* worker = worker_.exchange(nullptr);
    while (worker->Suspended()) worker->Resume();
    // A tick handed to the main thread and not started is dropped, and so are
    // later ones, so the wait below cannot wait for the main thread itself.
    worker->CancelSynchronize();
    {
        // Wait for a tick running on the worker, unless this destructor runs
        // inside a call that tick handed to the main thread (the worker waits for
        // us then, and does not touch the timer once the call returns).
        std::unique_lock guard(link_->mutex, std::defer_lock);
        if (!worker->ServingSynchronize()) guard.lock();
        link_->owner.store(nullptr);
    }
    // From here on the worker ends by itself and frees itself.
    worker->Terminate();
    if (hiddenWindow_ != 0) {
        KillTimer(hiddenWindow_, kTimerId);
        DeallocateHWnd(hiddenWindow_);
        hiddenWindow_ = 0;
    }
}

void TZelkTimer::SetEnabled(bool value) {
    if (value == Enabled()) return;
    enabled_.store(value);
    Restart();
}

void TZelkTimer::SetInterval(uint32_t value) {
    if (value == Interval()) return;
    interval_.store(value);
    Restart();
}

void TZelkTimer::SetThreaded(bool value) {
    if (value == Threaded()) return;
    threaded_.store(value);
    Restart();
}

void TZelkTimer::SetThreadPriority(TThreadPriority value) {
    if (value == ThreadPriority()) return;
    priority_.store(value);
    if (Threaded()) Restart();
}

TNotifyEvent TZelkTimer::OnTimer() const {
    std::lock_guard lock(onTimerMutex_);
    return onTimer_;
}

bool TZelkTimer::HasOnTimer() const {
    std::lock_guard lock(onTimerMutex_);
    return static_cast<bool>(onTimer_);
}

void TZelkTimer::SetOnTimer(TNotifyEvent handler) {
    bool assignedNessChanged;
    {
        std::lock_guard lock(onTimerMutex_);
        assignedNessChanged = static_cast<bool>(onTimer_) != static_cast<bool>(handler);
        onTimer_ = std::move(handler);
    }
    if (assignedNessChanged) Restart();
}

void TZelkTimer::Tick() {
    if (!Enabled() || destroying_.load()) return;
    // The component state belongs to the main thread; a worker relies on the
    // Enabled and destroying flags, which the destructor clears first.
    if (InMainThread() && HasState(csDestroying)) return;
    TNotifyEvent handler = OnTimer();
    if (handler) handler(this);
}

void TZelkTimer::CallSynchronized(const TThreadMethod& method) {
    TTimerThread* worker = Worker();
    if (worker == nullptr || InMainThread()) {
        method();
        return;
    }
    // A worker told to terminate belongs to a timer that is going away.
    if (worker->Terminated()) return;
    worker->Synchronize(method);
}

void TZelkTimer::Restart() {
    std::lock_guard guard(restartMutex_);
    TTimerThread* worker = Worker();
    if (worker == nullptr) return;
    const bool run = Interval() != 0 && Enabled() && HasOnTimer();
    if (Threaded()) {
        if (hiddenWindow_ != 0) {
            KillTimer(hiddenWindow_, kTimerId);
            DeallocateHWnd(hiddenWindow_);
            hiddenWindow_ = 0;
        }
        // On the worker itself (a tick there set the interval) the suspension is
        // only a request that the resumption below takes back: the worker never
        // stops, and sleeps the new interval from its next pass.
        if (!worker->Suspended()) worker->Suspend();
        worker->WaitInterval.store(Interval());
        if (run) {
            worker->SetPriority(ThreadPriority());
            while (worker->Suspended()) worker->Resume();
        }
        return;
    }
    if (!worker->Suspended()) worker->Suspend();
    if (hiddenWindow_ == 0)
        hiddenWindow_ = AllocateHWnd([this](TMessage& message) { TimerWndProc(message); });
    else
        KillTimer(hiddenWindow_, kTimerId);
    if (run && SetTimer(hiddenWindow_, kTimerId, Interval(), nullptr) == 0) throw EOutOfResources(SNoTimers);
}

void TZelkTimer::TimerWndProc(TMessage& message) {
    if (message.Msg != WM_TIMER) {
        message.Result = DefWindowProc(hiddenWindow_, message.Msg, message.WParam, message.LParam);
        return;
    }
    try {
        Tick();
    } catch (...) {
        Application().HandleException(this);
    }
}

}  // namespace zelk
