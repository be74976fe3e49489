#include "MainThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "Application.h"
#include "MainThreadQueue.h"

namespace zelk {

namespace {
// Static initialisation runs on the thread that starts the program.
const std::thread::id mainThreadId = std::this_thread::get_id();
QSocketNotifier* wakeNotifier = nullptr;
}  // namespace

std::thread::id MainThreadID() { return mainThreadId; }
bool InMainThread() { return std::this_thread::get_id() == mainThreadId; }

namespace ui_detail {

TMainThreadQueue& TMainThreadQueue::Instance() {
    // Never destroyed: a thread that frees itself may still hand a call over or
    // say it ended while the program's static objects go away.
    static TMainThreadQueue* queue = new TMainThreadQueue;
    return *queue;
}

TMainThreadQueue::TMainThreadQueue() : eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void TMainThreadQueue::Wake() {
    const uint64_t one = 1;
    // The counter only says "look at the list"; a full counter still wakes.
    [[maybe_unused]] ssize_t written = write(eventFd_, &one, sizeof one);
    handed_.notify_all();
}

bool TMainThreadQueue::Hand(const std::shared_ptr<TCallRecord>& record) {
    std::unique_lock lock(mutex_);
    if (record->owner != nullptr && refused_.count(record->owner) != 0) {
        record->finished = true;
        return false;
    }
    pending_.push_back(record);
    lock.unlock();
    Wake();
    if (!record->waited) return true;
    lock.lock();
    answered_.wait(lock, [&] { return record->finished; });
    return record->ran;
}

bool TMainThreadQueue::RunPending() {
    bool any = false;
    for (;;) {
        std::shared_ptr<TCallRecord> record;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) break;
            record = pending_.front();
            pending_.pop_front();
            serving_.push_back(record->owner);
        }
        any = true;
        std::exception_ptr error;
        try {
            record->call();
        } catch (...) {
            error = std::current_exception();
        }
        const bool waited = record->waited;
        {
            std::lock_guard lock(mutex_);
            serving_.pop_back();
            record->finished = true;
            record->ran = true;
            // Moved, not copied: the waiter ends up with the only reference, so
            // the error is freed on its thread, where it was last used.
            if (waited) record->error = std::move(error);
        }
        answered_.notify_all();
        record.reset();
        if (error) {
            // A posted call has nobody waiting for its answer: report it here.
            try {
                std::rethrow_exception(error);
            } catch (...) {
                Application().HandleException(nullptr);
            }
        }
    }
    return any;
}

bool TMainThreadQueue::WaitAndRunPending(int timeoutMs) {
    {
        std::unique_lock lock(mutex_);
        handed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !pending_.empty(); });
    }
    return RunPending();
}

void TMainThreadQueue::Refuse(const void* owner) {
    std::vector<std::shared_ptr<TCallRecord>> dropped;
    {
        std::lock_guard lock(mutex_);
        refused_.insert(owner);
        auto keep = std::stable_partition(pending_.begin(), pending_.end(),
                                          [&](const auto& r) { return r->owner != owner; });
        for (auto it = keep; it != pending_.end(); ++it) {
            (*it)->finished = true;
            dropped.push_back(*it);
        }
        pending_.erase(keep, pending_.end());
    }
    answered_.notify_all();
}

void TMainThreadQueue::Forget(const void* owner) {
    std::lock_guard lock(mutex_);
    refused_.erase(owner);
}

bool TMainThreadQueue::Serving(const void* owner) {
    std::lock_guard lock(mutex_);
    return std::find(serving_.begin(), serving_.end(), owner) != serving_.end();
}

void TMainThreadQueue::Notify() {
    { std::lock_guard lock(mutex_); }
    handed_.notify_all();
}

void TMainThreadQueue::Attach() {
    if (wakeNotifier != nullptr) return;
    wakeNotifier = new QSocketNotifier(eventFd_, QSocketNotifier::Read);
    QObject::connect(wakeNotifier, &QSocketNotifier::activated, [this] {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = read(eventFd_, &count, sizeof count);
        RunPending();
    });
    // Calls handed over before the loop existed.
    Wake();
}

void TMainThreadQueue::Detach() {
    delete wakeNotifier;
    wakeNotifier = nullptr;
}

}  // namespace ui_detail

void PostToMainThread(TMainThreadCall call) {
    auto record = std::make_shared<ui_detail::TCallRecord>();
    record->call = std::move(call);
    ui_detail::TMainThreadQueue::Instance().Hand(record);
}

bool CheckSynchronize() { return ui_detail::TMainThreadQueue::Instance().RunPending(); }

bool WaitAndCheckSynchronize(int timeoutMs) {
    return ui_detail::TMainThreadQueue::Instance().WaitAndRunPending(timeoutMs);
}

void AttachMainLoopWakeup() { ui_detail::TMainThreadQueue::Instance().Attach(); }
void DetachMainLoopWakeup() { ui_detail::TMainThreadQueue::Instance().Detach(); }

}  // namespace zelk
