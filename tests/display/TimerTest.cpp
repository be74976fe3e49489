// The frame timer in both modes; run under ThreadSanitizer too. Ticks are
// counted and ordered, never timed: every wait has a generous limit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/ui/UiTestSupport.h"
#include "display/FrameTimer.h"
#include "platform/base/Errors.h"
#include "platform/ui/Windows.h"

namespace zelk {
namespace {

using test::PumpFor;
using test::PumpUntil;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApplication();
        test::MessageBoxes::Instance().Take();
    }
    void TearDown() override {
        Application().OnException = nullptr;
        SetTimerFailsForTesting(false);
        // Every worker ends by itself once its timer is gone.
        TThread::WaitForSelfFreeingThreads();
    }
};

// Tick is protected: a timer the tests can tick by hand.
class HandTimer : public TZelkTimer {
public:
    using TZelkTimer::TZelkTimer;
    using TZelkTimer::Tick;
};

struct Counter {
    std::atomic<int> ticks{0};
    std::atomic<int> onMain{0};
    TNotifyEvent Handler() {
        return [this](TObject*) {
            if (InMainThread()) ++onMain;
            ++ticks;
        };
    }
};

TEST_F(TimerTest, ANewTimerTicksOnlyOnceOnTimerIsAssigned) {
    for (bool threaded : {true, false}) {
        Counter counter;
        TZelkTimer timer;
        EXPECT_TRUE(timer.Enabled());
        EXPECT_EQ(timer.Interval(), 1000u);
        EXPECT_TRUE(timer.SyncEvent());
        EXPECT_TRUE(timer.Threaded());
        EXPECT_EQ(timer.ThreadPriority(), TThreadPriority::tpNormal);
        EXPECT_TRUE(timer.Worker()->Suspended());
        EXPECT_EQ(timer.HiddenWindow(), 0u);
        if (!threaded) timer.SetThreaded(false);
        timer.SetInterval(1);
        PumpFor(30);
        EXPECT_EQ(counter.ticks.load(), 0);
        timer.SetOnTimer(counter.Handler());
        ASSERT_TRUE(PumpUntil([&] { return counter.ticks.load() >= 3; })) << threaded;
        // Synchronized and window-timer ticks both run on the main thread.
        EXPECT_EQ(counter.onMain.load(), counter.ticks.load()) << threaded;
    }
}

TEST_F(TimerTest, NothingTicksWithIntervalZeroOrDisabled) {
    for (bool threaded : {true, false}) {
        for (bool zeroInterval : {true, false}) {
            Counter counter;
            TZelkTimer timer;
            timer.SetThreaded(threaded);
            timer.SetInterval(zeroInterval ? 0 : 1);
            if (!zeroInterval) timer.SetEnabled(false);
            timer.SetOnTimer(counter.Handler());
            PumpFor(40);
            EXPECT_EQ(counter.ticks.load(), 0) << threaded << zeroInterval;
            if (threaded) {
                EXPECT_TRUE(timer.Worker()->Suspended());
            }
        }
    }
}

TEST_F(TimerTest, TicksOnTheWorkerWhenNotSynchronized) {
    Counter counter;
    TZelkTimer timer;
    timer.SetSyncEvent(false);
    timer.SetInterval(1);
    timer.SetOnTimer(counter.Handler());
    ASSERT_TRUE(PumpUntil([&] { return counter.ticks.load() >= 3; }));
    EXPECT_EQ(counter.onMain.load(), 0);
}

TEST_F(TimerTest, SwitchingModesMovesBetweenWorkerAndHiddenWindow) {
    Counter counter;
    TZelkTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer(counter.Handler());
    EXPECT_FALSE(timer.Worker()->Suspended());

    timer.SetThreaded(false);
    EXPECT_TRUE(timer.Worker()->Suspended());
    EXPECT_NE(timer.HiddenWindow(), 0u);
    const int before = counter.ticks.load();
    ASSERT_TRUE(PumpUntil([&] { return counter.ticks.load() >= before + 3; }));

    // The window stays while the timer is in this mode, also when disabled.
    timer.SetEnabled(false);
    EXPECT_NE(timer.HiddenWindow(), 0u);
    PumpFor(10);
    const int stopped = counter.ticks.load();
    PumpFor(30);
    EXPECT_EQ(counter.ticks.load(), stopped);

    timer.SetEnabled(true);
    timer.SetThreaded(true);
    EXPECT_EQ(timer.HiddenWindow(), 0u);
    EXPECT_FALSE(timer.Worker()->Suspended());
    ASSERT_TRUE(PumpUntil([&] { return counter.ticks.load() >= stopped + 3; }));
}

// With no timer left, every Restart in window-timer mode that wants to run
// raises; setters that do not restart therefore raise nothing.
TEST_F(TimerTest, RestartsShowWhenNoTimerIsLeft) {
    Counter first, second;
    TZelkTimer timer;
    timer.SetThreaded(false);
    timer.SetInterval(5);
    timer.SetEnabled(false);
    timer.SetOnTimer(first.Handler());
    SetTimerFailsForTesting(true);

    try {
        timer.SetEnabled(true);
        FAIL() << "no error";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Not enough timers available");
    }
    EXPECT_TRUE(timer.Enabled());  // the value stays stored
    EXPECT_NE(timer.HiddenWindow(), 0u);

    EXPECT_NO_THROW(timer.SetEnabled(true));                        // equal value
    EXPECT_NO_THROW(timer.SetOnTimer(second.Handler()));            // handler replaced
    EXPECT_NO_THROW(timer.SetThreadPriority(TThreadPriority::tpLower));  // window mode: stored only
    EXPECT_EQ(timer.ThreadPriority(), TThreadPriority::tpLower);
    EXPECT_NO_THROW(timer.SetOnTimer(nullptr));  // restarts, and stops
    EXPECT_THROW(timer.SetOnTimer(first.Handler()), EOutOfResources) << "assigned-ness changes restart";
    PumpFor(20);
    EXPECT_EQ(first.ticks.load() + second.ticks.load(), 0);
}

TEST_F(TimerTest, TickDoesNothingWhenDisabledOrWithoutHandler) {
    HandTimer timer;
    Counter counter;
    timer.Tick();
    timer.SetInterval(0);  // no worker running: only the hand ticks count
    timer.SetOnTimer(counter.Handler());
    timer.Tick();
    EXPECT_EQ(counter.ticks.load(), 1);
    timer.SetEnabled(false);
    timer.Tick();
    EXPECT_EQ(counter.ticks.load(), 1);
}

TEST_F(TimerTest, TickDoesNothingWhileTheOwnerIsBeingDestroyed) {
    TComponent owner;
    auto* timer = new HandTimer(&owner);
    Counter counter;
    timer->SetInterval(0);
    timer->SetOnTimer(counter.Handler());
    owner.Destroying();
    timer->Tick();
    EXPECT_EQ(counter.ticks.load(), 0);
}

TEST_F(TimerTest, AWorkerThatNeverRanEndsWithItsTimer) {
    { TZelkTimer timer; }
    TThread::WaitForSelfFreeingThreads();
    SUCCEED();
}

// Errors from the tick, by where it runs: on the worker (reported on the
// worker, EAbort silently dropped), synchronized (handed back to the worker and
// reported there), from a window timer (the application's handling, the timer as
// sender). In every case ticking goes on.
TEST_F(TimerTest, TickErrorsAreReportedAndTickingGoesOn) {
    struct Case {
        bool threaded;
        bool sync;
        bool senderIsTimer;
    } cases[] = {{true, false, false}, {true, true, false}, {false, true, true}};
    for (const Case& c : cases) {
        std::mutex mutex;
        std::vector<std::string> reported;
        std::vector<TObject*> senders;
        Application().OnException = [&](TObject* sender, const std::exception& e) {
            std::lock_guard lock(mutex);
            reported.push_back(e.what());
            senders.push_back(sender);
        };
        std::atomic<int> ticks{0};
        auto owned = std::make_unique<TZelkTimer>();
        TZelkTimer& timer = *owned;
        TObject* timerAsSender = owned.get();
        timer.SetThreaded(c.threaded);
        timer.SetSyncEvent(c.sync);
        timer.SetInterval(1);
        timer.SetOnTimer([&](TObject*) {
            const int n = ++ticks;
            if (n % 2 == 0) Abort();
            throw EInvalidGraphic("tick " + std::to_string(n));
        });
        ASSERT_TRUE(PumpUntil([&] { return ticks.load() >= 6; }));
        TObject* worker = timer.Worker();
        // Disabling does not wait for a tick under way on the worker; destroying does.
        owned.reset();
        std::lock_guard lock(mutex);
        ASSERT_GE(reported.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(reported[i], "tick " + std::to_string(2 * i + 1));
        TObject* expected = c.senderIsTimer ? timerAsSender : worker;
        EXPECT_EQ(senders[0], expected);
        Application().OnException = nullptr;
    }
}

TEST_F(TimerTest, WithoutOnExceptionAWorkerErrorIsShownOnTheMainThread) {
    std::atomic<int> ticks{0};
    TZelkTimer timer;
    timer.SetSyncEvent(false);
    timer.SetInterval(1);
    timer.SetOnTimer([&](TObject*) {
        if (++ticks == 1) throw EInvalidGraphic("shown once");
    });
    std::vector<std::string> shown;
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& m : test::MessageBoxes::Instance().Take()) shown.push_back(m);
        return !shown.empty() && ticks.load() >= 3;
    }));
    EXPECT_EQ(shown, std::vector<std::string>{"shown once"});
}

// A tick on the worker that changes the interval (as the animator does on every
// frame) restarts the timer from the worker itself; it must keep running.
TEST_F(TimerTest, AnIntervalSetByAWorkerTickKeepsTheTimerRunning) {
    std::atomic<int> ticks{0};
    TZelkTimer timer;
    timer.SetSyncEvent(false);
    timer.SetInterval(1);
    timer.SetOnTimer([&](TObject* sender) {
        const int n = ++ticks;
        static_cast<TZelkTimer*>(sender)->SetInterval(1 + n % 3);
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks.load() >= 20; }));
    EXPECT_FALSE(timer.Worker()->Suspended());
}

// The worker hands a tick to the main thread, which is busy and destroys the
// timer before it gets to the tick: the tick must not reach the destroyed timer.
TEST_F(TimerTest, ATickHandedOverBeforeTheTimerIsDestroyedNeverReachesIt) {
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> ticks{0};
        auto timer = std::make_unique<TZelkTimer>();
        timer->SetInterval(1);
        timer->SetOnTimer([&](TObject*) { ++ticks; });
        // No events run here, so the worker's tick waits in Synchronize.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        timer.reset();
        PumpFor(10);
        EXPECT_EQ(ticks.load(), 0);
    }
}

// Destroying the timer from its own tick, synchronized and on the worker.
TEST_F(TimerTest, ATimerMayBeDestroyedByItsOwnTick) {
    for (bool sync : {true, false}) {
        auto* created = new TZelkTimer;
        std::atomic<TZelkTimer*> timer{nullptr};  // armed once the main thread is done with it
        std::atomic<bool> destroyed{false};
        created->SetSyncEvent(sync);
        created->SetInterval(1);
        created->SetOnTimer([&](TObject*) {
            if (TZelkTimer* t = timer.exchange(nullptr)) {
                delete t;
                destroyed = true;
            }
        });
        timer = created;
        ASSERT_TRUE(PumpUntil([&] { return destroyed.load(); })) << sync;
    }
}

// Synchronize against a main thread that suspends, restarts and destroys the
// timer while the worker keeps handing ticks over.
TEST_F(TimerTest, SettersAndDestructionNeverWaitForTheWorker) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ticks{0};
        auto timer = std::make_unique<TZelkTimer>();
        timer->SetSyncEvent(round % 2 == 0);
        timer->SetInterval(1);
        timer->SetOnTimer([&](TObject*) { ++ticks; });
        ASSERT_TRUE(PumpUntil([&] { return ticks.load() >= 1; }));
        timer->SetEnabled(false);
        timer->SetInterval(2);
        timer->SetEnabled(true);
        timer->SetThreadPriority(TThreadPriority::tpLower);
        CheckSynchronize();
        timer.reset();
    }
}

TEST_F(TimerTest, CallSynchronizedRunsDirectlyOnTheMainThreadAndSynchronizedFromTheWorker) {
    std::atomic<int> onMain{0}, calls{0};
    TZelkTimer timer;
    timer.SetSyncEvent(false);
    timer.SetInterval(1);
    timer.CallSynchronized([&] {
        ++calls;
        if (InMainThread()) ++onMain;
    });
    EXPECT_EQ(onMain.load(), 1);
    timer.SetOnTimer([&](TObject* sender) {
        static_cast<TZelkTimer*>(sender)->CallSynchronized([&] {
            ++calls;
            if (InMainThread()) ++onMain;
        });
    });
    ASSERT_TRUE(PumpUntil([&] { return calls.load() >= 4; }));
    timer.SetEnabled(false);
    EXPECT_EQ(onMain.load(), calls.load());
}

}  // namespace
}  // namespace zelk
