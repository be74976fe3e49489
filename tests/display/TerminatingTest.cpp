// The frame timer while the application terminates. A program of its own: once
// terminated, an application stays so.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QWidget>
#include <atomic>

#include "tests/ui/UiTestSupport.h"
#include "display/FrameTimer.h"
#include "platform/ui/Forms.h"

namespace zelk {
namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The loop runs the main form until Terminate; the timer's worker then neither
// ticks nor spins.
TEST(TerminatingTest, TheWorkerNeitherTicksNorSpinsOnceTheLoopHasEnded) {
    test::EnsureApplication();
    std::atomic<int> ticks{0};
    auto timer = std::make_unique<TZelkTimer>();
    timer->SetSyncEvent(false);
    timer->SetInterval(1);
    TForm* mainForm = nullptr;
    Application().CreateForm(mainForm);
    ASSERT_EQ(Application().MainForm(), mainForm);
    bool shownInLoop = false;
    timer->SetOnTimer([&](TObject*) {
        if (++ticks == 3)
            PostToMainThread([&] {
                shownInLoop = mainForm->Widget()->isVisible();
                Application().Terminate();
            });
    });
    Application().Run();
    EXPECT_TRUE(shownInLoop);
    EXPECT_TRUE(Application().Terminated());

    const int atTerminate = ticks.load();
    const double cpuBefore = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
    EXPECT_LE(ticks.load(), atTerminate + 1);  // at most the tick under way
    // A spinning worker would use the whole 0.3 s.
    EXPECT_LT(cpuUsed, 0.15);

    timer.reset();
    TThread::WaitForSelfFreeingThreads();
}

}  // namespace
}  // namespace zelk
