// Threads, Synchronize and the hand-off to the main thread; run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "tests/ui/UiTestSupport.h"
#include "platform/base/Errors.h"
#include "platform/ui/Thread.h"
#include "platform/ui/Windows.h"

namespace zelk {
namespace {

using test::PumpUntil;

// Runs a body on a worker; ended by its own destructor so the body never outlives it.
class BodyThread : public TThread {
public:
    // The base constructor runs before body_ is set, hence the suspended start by default: a
    // thread already running could call Execute while body_ does not exist yet.
    explicit BodyThread(std::function<void(BodyThread&)> body, bool suspended = true)
        : TThread(suspended), body_(std::move(body)) {}
    // Terminate comes first because many bodies loop until Terminated() is true, and WaitFor would
    // otherwise not return. Both have to happen here: once this destructor is done, body_ and this
    // class's Execute are gone.
    ~BodyThread() override {
        Terminate();
        WaitFor();
    }
    using TThread::SleepFor;
    using TThread::WaitWhileSuspended;

protected:
    // Passes the thread itself to the body, so that the body can reach Terminated, Synchronize and
    // the sleeping calls.
    void Execute() override { body_(*this); }

private:
    std::function<void(BodyThread&)> body_;
};

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureApplication(); }
};

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadAndHandsBackItsError) {
    std::atomic<int> onMain{0};
    std::string error;
    int shared = 0;  // written by the worker, read by the main thread's call
    BodyThread worker([&](BodyThread& self) {
        // A plain int is enough, because Synchronize holds the worker until the main thread's call
        // has ended. The call makes 42 out of 41.
        shared = 41;
        self.Synchronize([&] {
            if (InMainThread()) ++onMain;
            ++shared;
        });
        try {
            // The exception is thrown on the main thread, carried back and thrown again in the
            // worker, where the handler below catches it.
            self.Synchronize([] { throw EInvalidGraphic("raised on main"); });
        } catch (const Exception& e) {
            error = e.Message();
        }
    });
    worker.Start();
    // Pumping is what runs the synchronized calls; the worker could not finish while the main
    // thread stood idle.
    ASSERT_TRUE(PumpUntil([&] { return worker.Finished(); }));
    worker.WaitFor();
    EXPECT_EQ(onMain.load(), 1);
    EXPECT_EQ(shared, 42);
    EXPECT_EQ(error, "raised on main");
}

TEST_F(ThreadTest, CallsFromOneThreadRunInOrder) {
    std::vector<int> order;
    BodyThread worker([&](BodyThread&) {
        // The number is captured by value, since the loop has moved on by the time the call runs.
        // The vector is touched on the main thread alone and needs no lock.
        for (int i = 0; i < 50; ++i) PostToMainThread([&order, i] { order.push_back(i); });
    });
    worker.Start();
    worker.WaitFor();
    // The worker has ended, but calls it posted may still be queued, so they are pumped until all
    // 50 have run.
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST_F(ThreadTest, SuspensionIsReportedAtOnceAndHoldsTheThreadAtItsNextSafePoint) {
    std::atomic<int> passes{0};
    BodyThread worker([&](BodyThread& self) {
        while (!self.Terminated()) {
            // The safe point: a suspension asked for during a pass takes hold when the loop comes
            // round to this line.
            self.WaitWhileSuspended();
            ++passes;
            self.SleepFor(1);
        }
    });
    EXPECT_TRUE(worker.Suspended());
    worker.Resume();
    EXPECT_FALSE(worker.Suspended());
    ASSERT_TRUE(PumpUntil([&] { return passes.load() >= 3; }));
    worker.Suspend();
    // Suspended twice on purpose: one Resume has to leave the thread suspended, and the second
    // sets it going.
    worker.Suspend();
    EXPECT_TRUE(worker.Suspended());
    // At most the pass under way completes after the request, however long we wait.
    const int atSuspend = passes.load();
    test::PumpFor(100);
    const int held = passes.load();
    // The worker may have been past its safe point when the request came, so one more pass is
    // allowed but no second one.
    EXPECT_LE(held, atSuspend + 1);
    worker.Resume();
    EXPECT_TRUE(worker.Suspended());  // suspensions count
    worker.Resume();
    ASSERT_TRUE(PumpUntil([&] { return passes.load() > held; }));
}

TEST_F(ThreadTest, TerminateEndsASuspendedOrSleepingThread) {
    for (bool suspendFirst : {true, false}) {
        std::atomic<bool> asleep{false};
        BodyThread worker([&](BodyThread& self) {
            while (!self.Terminated()) {
                self.WaitWhileSuspended();
                asleep = true;
                // An hour, far longer than the test may take, so the thread can end in time just
                // if Terminate wakes it.
                self.SleepFor(3600 * 1000);
            }
        });
        worker.Resume();
        // The flag is set shortly before the sleep begins, so Terminate has to work whether the
        // worker is already asleep or just about to be.
        ASSERT_TRUE(PumpUntil([&] { return asleep.load(); }));
        if (suspendFirst) worker.Suspend();
        worker.Terminate();
        worker.WaitFor();
        EXPECT_TRUE(worker.Finished()) << suspendFirst;
    }
}

// The main thread waits for (destroys) a worker that keeps synchronizing: the
// calls it handed over run while the main thread waits, so neither blocks the other.
TEST_F(ThreadTest, DestroyingAThreadThatSynchronizesDoesNotDeadlock) {
    std::atomic<int> ran{0};
    auto worker = std::make_unique<BodyThread>([&](BodyThread& self) {
        while (!self.Terminated()) self.Synchronize([&] { ++ran; });
    });
    worker->Start();
    // Five calls show that the loop is in full swing before the thread is destroyed.
    ASSERT_TRUE(PumpUntil([&] { return ran.load() >= 5; }));
    worker.reset();
    EXPECT_GE(ran.load(), 5);
}

TEST_F(ThreadTest, CancelledSynchronizeReleasesTheWorkerWithoutRunningTheCall) {
    std::atomic<bool> handedOver{false};
    std::atomic<bool> returned{false};
    std::atomic<int> ran{0};
    BodyThread worker([&](BodyThread& self) {
        // Set just before the call, so the cancelling may arrive before the worker waits or while
        // it does. The outcome has to be the same.
        handedOver = true;
        self.Synchronize([&] { ++ran; });
        returned = true;
        self.Synchronize([&] { ++ran; });  // refused at once
    });
    worker.Start();
    // The main thread does not run calls here, so the worker waits in Synchronize.
    while (!handedOver.load()) std::this_thread::yield();
    // Cancelling lasts: it releases the waiting call and also makes the worker's second
    // Synchronize return without running anything.
    worker.CancelSynchronize();
    worker.WaitFor();
    EXPECT_TRUE(returned.load());
    // Pumps once more to show that no cancelled call is left in the queue.
    test::PumpFor(20);
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(ThreadTest, SelfFreeingThreadsFreeThemselves) {
    std::atomic<int> ended{0};
    class Once : public TThread {
    public:
        // Holds a reference to the counter, so the test must not return before each of these
        // threads has been destroyed.
        explicit Once(std::atomic<int>& ended) : TThread(true), ended_(ended) { SetFreeOnTerminate(true); }
        ~Once() override { ++ended_; }

    protected:
        // Needs the main thread to run its call, so the wait below has to serve such calls or it
        // would hang.
        void Execute() override { Synchronize([] {}); }

    private:
        std::atomic<int>& ended_;
    };
    // No pointer is kept, because the objects delete themselves and any later use of one could
    // touch freed memory.
    for (int i = 0; i < 3; ++i) (new Once(ended))->Start();
    // Has to return after the destructors have run, since they do the counting.
    TThread::WaitForSelfFreeingThreads();
    EXPECT_EQ(ended.load(), 3);
}

TEST_F(ThreadTest, MessagesPostedFromAWorkerAreHandledOnTheMainThread) {
    std::vector<uintptr_t> received;
    std::atomic<bool> allOnMain{true};
    HWND window = AllocateHWnd([&](TMessage& m) {
        // The flag is atomic because a message handled on the wrong thread would be writing it
        // from there.
        if (!InMainThread()) allOnMain = false;
        if (m.Msg == WM_TIMER) received.push_back(m.WParam);
    });
    BodyThread worker([&](BodyThread&) {
        for (uintptr_t i = 1; i <= 3; ++i) PostMessage(window, WM_TIMER, i, 0);
    });
    worker.Start();
    worker.WaitFor();
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_TRUE(allOnMain.load());
    DeallocateHWnd(window);
    // Once the window is released, posting to its handle is refused and reports failure.
    EXPECT_FALSE(PostMessage(window, WM_TIMER, 9, 0));
}

TEST_F(ThreadTest, WindowTimersTickUntilKilledAndCanBeMadeToFail) {
    int ticks = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_TIMER && m.WParam == 7) ++ticks;
    });
    // The timer's own number comes back on success and 0 on failure.
    ASSERT_EQ(SetTimer(window, 7, 1, nullptr), 7u);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(KillTimer(window, 7));
    // The timer is already gone, so killing it a second time reports failure.
    EXPECT_FALSE(KillTimer(window, 7));
    const int atKill = ticks;
    test::PumpFor(30);
    EXPECT_EQ(ticks, atKill);

    // The switch applies beyond this window, so it is turned off again right after the one call
    // that has to fail.
    SetTimerFailsForTesting(true);
    EXPECT_EQ(SetTimer(window, 7, 1, nullptr), 0u);
    SetTimerFailsForTesting(false);

    // Releasing the window stops its timers.
    ASSERT_EQ(SetTimer(window, 7, 1, nullptr), 7u);
    DeallocateHWnd(window);
    test::PumpFor(30);
    EXPECT_EQ(ticks, atKill);
    // A timer cannot be set on a released window either, and the ticks have stopped at the count
    // taken earlier.
    EXPECT_EQ(SetTimer(window, 7, 1, nullptr), 0u);
}

TEST_F(ThreadTest, ExceptionsFromPostedCallsGoToTheApplication) {
    std::vector<std::string> seen;
    Application().OnException = [&](TObject*, const std::exception& e) { seen.push_back(e.what()); };
    PostToMainThread([] { throw EInvalidGraphic("posted"); });
    // Posted second, so that its silence can be told from not having run yet. Pumping goes on
    // after the first report, and the list still has to hold one entry.
    PostToMainThread([] { Abort(); });
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    test::PumpFor(10);
    // The handler refers to a local vector, so it is removed before that goes out of scope.
    Application().OnException = nullptr;
    EXPECT_EQ(seen, std::vector<std::string>{"posted"});
}

}  // namespace
}  // namespace zelk
