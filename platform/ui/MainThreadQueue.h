// Private to platform/ui: the call list behind MainThread.h and TThread::Synchronize.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "MainThread.h"

namespace zelk::ui_detail {

struct TCallRecord {
    TMainThreadCall call;
    const void* owner = nullptr;  // the thread that handed it over, for dropping
    bool waited = false;
    // The answer, under the queue's mutex.
    bool finished = false;  // ran or dropped
    bool ran = false;
    std::exception_ptr error;
};

class TMainThreadQueue {
public:
    static TMainThreadQueue& Instance();

    // Hands the record over. A waited record blocks the caller until the main
    // thread ran or dropped it; the result says whether it ran (its exception is
    // in record->error). A record from a refused owner is dropped at once.
    bool Hand(const std::shared_ptr<TCallRecord>& record);
    bool RunPending();
    bool WaitAndRunPending(int timeoutMs);

    // Drops the owner's records not yet started and refuses its later ones.
    void Refuse(const void* owner);
    void Forget(const void* owner);
    // True while the main thread runs a call of owner.
    bool Serving(const void* owner);
    // Wakes WaitAndRunPending (a thread ended, for example).
    void Notify();

    void Attach();
    void Detach();

private:
    TMainThreadQueue();
    void Wake();

    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable handed_;
    std::deque<std::shared_ptr<TCallRecord>> pending_;
    std::set<const void*> refused_;
    std::vector<const void*> serving_;  // owners of the calls running, innermost last
    int eventFd_ = -1;
};

}  // namespace zelk::ui_detail
