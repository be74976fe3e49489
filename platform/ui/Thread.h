// TThread: a worker thread with the platform's suspension, termination and
// Synchronize. Suspension is cooperative: Suspend is reported at once and takes
// effect at the thread's next safe point (WaitWhileSuspended, SleepFor), so the
// main thread never waits for a worker to stop and a worker never stops holding
// a lock or inside Synchronize.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/Classes.h"

namespace zelk {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

using TThreadMethod = std::function<void()>;

class TThread : public TObject {
public:
    ZELK_CLASS_NAME(TThread)
    // A thread created running starts at Start(): C++ cannot run the virtual
    // Execute from the base constructor, so the creator starts it once built.
    explicit TThread(bool createSuspended);
    // A thread that is not freed on termination is ended here (Terminate, then
    // WaitFor); a descendant whose Execute uses its own members ends it in its own
    // destructor first.
    ~TThread() override;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start() { Resume(); }
    // Suspensions count: each Suspend needs its Resume.
    void Suspend();
    void Resume();
    bool Suspended() const;
    // Also ends a suspension and the sleep under way, so the thread can leave Execute.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }

    bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
    void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }
    // Best effort: a nice value for the thread; raising it needs the privilege.
    TThreadPriority Priority() const;
    void SetPriority(TThreadPriority priority);

    // Runs method on the main thread and waits until it has run; its exception
    // is raised again here. On the main thread it simply runs. A call dropped by
    // CancelSynchronize returns without running.
    void Synchronize(const TThreadMethod& method);
    // Drops the calls this thread has handed to the main thread and that have not
    // started, and makes its later calls return at once without running: for an
    // owner that goes away while the thread still ends by itself.
    void CancelSynchronize();
    // True on the main thread while it runs a call this thread handed over.
    bool ServingSynchronize() const;

    // Waits until Execute has returned; on the main thread it runs the calls
    // handed over meanwhile, so a thread in Synchronize can finish.
    void WaitFor();

    // Waits (running handed-over calls on the main thread) until every thread that
    // frees itself has ended; for the end of a program or a test.
    static void WaitForSelfFreeingThreads();

    std::exception_ptr FatalException() const { return fatalException_; }

protected:
    virtual void Execute() = 0;

    // Safe points for Execute.
    void WaitWhileSuspended();
    // Sleeps ms milliseconds, less when told to terminate.
    void SleepFor(uint32_t ms);
    // Blocks until told to terminate.
    void WaitForTermination();

private:
    void Launch();
    void Run();
    void ApplyPriority();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool launched_ = false;
    bool countedSelfFreeing_ = false;
    int suspendCount_ = 0;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> freeOnTerminate_{false};
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    pid_t tid_ = 0;
    std::exception_ptr fatalException_;
};

}  // namespace zelk
