/*
 * Runs Execute on a std::thread with a suspend count, cooperative termination and calls handed to
 * the main thread. Resume launches the thread once the count is zero; Run then executes, marks the
 * end and, if asked, deletes the object. mutex_ guards the state and wake_ announces its changes.
 * Suspend and Terminate only record a wish: the worker obeys where it calls the waiting methods or
 * checks the flag. Main-thread waits keep serving handed-over calls, so a worker blocked in
 * Synchronize can finish.
 */
#include "Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "MainThreadQueue.h"

namespace zelk {

namespace {

// Threads that free themselves and have not yet ended.
std::mutex selfFreeingMutex;
std::condition_variable selfFreeingEnded;
int selfFreeingRunning = 0;

// Indexed by the enum's numeric value, which must lie in 0..6: value 3 gives nice 0, and higher
// values give lower nice numbers.
int NiceValueOf(TThreadPriority priority) {
    static const int nice[] = {19, 10, 5, 0, -5, -10, -15};
    return nice[static_cast<int>(priority)];
}

}  // namespace

// Launches nothing itself: with a count of 1 or 0, one Resume brings or leaves it at zero and
// starts the thread.
TThread::TThread(bool createSuspended) : suspendCount_(createSuspended ? 1 : 0) {}

TThread::~TThread() {
    bool running;
    {
        std::lock_guard lock(mutex_);
        // False on the thread itself, which cannot wait for its own end.
        running = launched_ && !finished_.load() && std::this_thread::get_id() != thread_.get_id();
    }
    if (running) {
        Terminate();
        WaitFor();
    }
    if (thread_.joinable()) {
        if (std::this_thread::get_id() == thread_.get_id())
            thread_.detach();
        else
            thread_.join();
    }
    // A later thread object may get the same address; a leftover refusal would drop its calls.
    ui_detail::TMainThreadQueue::Instance().Forget(this);
}

void TThread::Launch() {
    // Under mutex_.
    launched_ = true;
    // Fixed at launch, so that Run takes back exactly what was counted even if freeOnTerminate_
    // changes meanwhile.
    countedSelfFreeing_ = freeOnTerminate_.load();
    if (countedSelfFreeing_) {
        std::lock_guard lock(selfFreeingMutex);
        ++selfFreeingRunning;
    }
    thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
    {
        // Resume holds this lock while launching, so thread_ is assigned before Run goes on. A
        // priority chosen before the launch takes effect here.
        std::lock_guard lock(mutex_);
        tid_ = gettid();
        ApplyPriority();
    }
    try {
        Execute();
    } catch (...) {
        fatalException_ = std::current_exception();
    }
    const bool freeSelf = freeOnTerminate_.load();
    bool counted;
    {
        std::lock_guard lock(mutex_);
        // Copied to a local because the object may be gone when it is needed.
        counted = countedSelfFreeing_;
        finished_.store(true);
        if (freeSelf) thread_.detach();
        // Once the lock is released, WaitFor may return and the object go.
        wake_.notify_all();
    }
    // Deleted before the count drops, so WaitForSelfFreeingThreads also waits for the destructor.
    if (freeSelf) delete this;
    if (counted) {
        std::lock_guard lock(selfFreeingMutex);
        --selfFreeingRunning;
        selfFreeingEnded.notify_all();
    }
    ui_detail::TMainThreadQueue::Instance().Notify();
}

void TThread::Suspend() {
    std::lock_guard lock(mutex_);
    ++suspendCount_;
}

// Notifying under the lock: once it is released, a thread that frees itself may
// end and take its condition variable with it.
void TThread::Resume() {
    std::lock_guard lock(mutex_);
    if (suspendCount_ > 0) --suspendCount_;
    // After two Suspend calls it takes two Resume calls to get here with zero.
    if (suspendCount_ == 0 && !launched_) Launch();
    wake_.notify_all();
}

bool TThread::Suspended() const {
    std::lock_guard lock(mutex_);
    return suspendCount_ > 0;
}

void TThread::Terminate() {
    std::lock_guard lock(mutex_);
    // Set under the lock, or a waiter that has just checked the flag could miss the notification.
    terminated_.store(true);
    wake_.notify_all();
}

TThreadPriority TThread::Priority() const {
    std::lock_guard lock(mutex_);
    return priority_;
}

void TThread::SetPriority(TThreadPriority priority) {
    std::lock_guard lock(mutex_);
    if (priority == priority_) return;
    priority_ = priority;
    ApplyPriority();
}

void TThread::ApplyPriority() {
    // Under mutex_. Before the thread runs there is nothing to change yet.
    if (tid_ != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceValueOf(priority_));
}

void TThread::WaitWhileSuspended() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return suspendCount_ == 0 || terminated_.load(); });
}

void TThread::SleepFor(uint32_t ms) {
    std::unique_lock lock(mutex_);
    // Terminate cuts the sleep short; a Resume wakes it too, but the predicate sends it back to
    // sleep.
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return terminated_.load(); });
}

void TThread::WaitForTermination() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return terminated_.load(); });
}

void TThread::Synchronize(const TThreadMethod& method) {
    if (InMainThread()) {
        method();
        return;
    }
    auto record = std::make_shared<ui_detail::TCallRecord>();
    record->call = method;
    record->owner = this;
    record->waited = true;
    // Blocks until the method ran or was dropped. After CancelSynchronize it returns normally
    // without having run the method.
    ui_detail::TMainThreadQueue::Instance().Hand(record);
    if (std::exception_ptr error = std::move(record->error)) {
        record.reset();
        std::rethrow_exception(error);
    }
}

void TThread::CancelSynchronize() { ui_detail::TMainThreadQueue::Instance().Refuse(this); }

bool TThread::ServingSynchronize() const { return ui_detail::TMainThreadQueue::Instance().Serving(this); }

void TThread::WaitFor() {
    {
        std::lock_guard lock(mutex_);
        if (!launched_) return;
    }
    // The main thread rechecks finished_ at least every 50 ms between calls.
    if (InMainThread()) {
        while (!finished_.load()) WaitAndCheckSynchronize(50);
    } else {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return finished_.load(); });
    }
    std::lock_guard lock(mutex_);
    // Joining under mutex_ cannot deadlock: Run does not take it again after setting finished_.
    if (thread_.joinable()) thread_.join();
}

void TThread::WaitForSelfFreeingThreads() {
    for (;;) {
        {
            std::unique_lock lock(selfFreeingMutex);
            if (selfFreeingRunning == 0) return;
            if (!InMainThread()) {
                selfFreeingEnded.wait(lock, [] { return selfFreeingRunning == 0; });
                return;
            }
        }
        // Runs with selfFreeingMutex released, since ending threads need it to lower the count.
        WaitAndCheckSynchronize(20);
    }
}

}  // namespace zelk
