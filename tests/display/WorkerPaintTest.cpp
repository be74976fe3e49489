// Repaints from a worker against paints on the main thread; run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include "ImageFixtures.h"
#include "platform/ui/Thread.h"

namespace zelk {
namespace {

using test::ImageOnForm;
using test::PumpUntil;
using test::SolidImage;

class Worker : public TThread {
public:
    // Created suspended, so body_ is in place before Execute can call it; nothing runs until
    // Start.
    explicit Worker(std::function<void()> body) : TThread(true), body_(std::move(body)) {}
    // Waits here, while body_ still exists. The bodies capture a test's locals by reference, so
    // declare a Worker after them: it is then destroyed first, even when an ASSERT leaves the test
    // early.
    ~Worker() override {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};

class WorkerPaintTest : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureApplication(); }
};

QRgb ShownAt(TControl& control, int x, int y) { return control.Widget()->grab().toImage().pixel(x, y); }

TEST_F(WorkerPaintTest, AWorkerRendersAndTheMainThreadOnlyPresents) {
    ImageOnForm f;
    // Lets the first paints finish, so that the counts taken next are a steady baseline.
    test::PumpFor(20);
    const int drawsOnMain = f.image->drawsOnMain.load();
    const int presented = f.image->PresentationCount();
    f.image->fill = RGB(255, 0, 0);
    Worker worker([&] { f.image->RepaintFromAnyThread(); });
    worker.Start();
    worker.WaitFor();
    // The worker has already ended, but its picture is presented only once the main thread handles
    // events, hence the pumping.
    ASSERT_TRUE(PumpUntil([&] { return f.image->PresentationCount() > presented; }));
    EXPECT_EQ(f.image->drawsOnWorkers.load(), 1);
    EXPECT_EQ(f.image->drawsOnMain.load(), drawsOnMain);
    EXPECT_EQ(ShownAt(*f.image, 5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(ShownAt(*f.image, 0, 0), qRgb(50, 60, 70));
    EXPECT_EQ(f.image->drawsOnMain.load(), drawsOnMain) << "the worker's picture is kept until invalidated";

    f.image->fill = RGB(0, 255, 0);
    // Setting fill alone leaves the kept picture in place; this repaint on the main thread
    // replaces it.
    f.image->Repaint();
    EXPECT_EQ(ShownAt(*f.image, 5, 5), qRgb(0, 255, 0));
}

TEST_F(WorkerPaintTest, AControlWithoutParentIsNotRepaintedFromAWorker) {
    test::EnsureApplication();
    SolidImage image(nullptr);
    Worker worker([&] { image.RepaintFromAnyThread(); });
    worker.Start();
    worker.WaitFor();
    EXPECT_EQ(image.drawsOnWorkers.load(), 0);
}

// A worker repaints as fast as it can (under the paint lock, as the animator's
// tick does) while the main thread paints the same control and changes what it
// shows; the canvas lock keeps the two paints apart.
TEST_F(WorkerPaintTest, WorkerRepaintsAndMainThreadPaintsShareTheControl) {
    ImageOnForm f(64, 48);
    constexpr int kWorkerPaints = 200;
    std::atomic<int> done{0};
    Worker worker([&] {
        for (int i = 0; i < kWorkerPaints; ++i) {
            f.image->EnterPaintLock();
            // i stays below 200, so the cast to eight bits never wraps and each pass has its own
            // red.
            f.image->fill = RGB(static_cast<uint8_t>(i), 0, 0);
            f.image->RepaintFromAnyThread();
            f.image->LeavePaintLock();
            ++done;
        }
    });
    worker.Start();
    int mainPaints = 0;
    ASSERT_TRUE(PumpUntil([&] {
        // The condition is evaluated again and again, so it paints once per call, mixing 50
        // main-thread paints with event handling while the worker runs.
        if (mainPaints < 50) {
            f.image->Repaint();
            ++mainPaints;
        }
        return done.load() == kWorkerPaints && mainPaints == 50;
    }));
    // done reaches 200 inside the last pass, before the thread itself has ended.
    worker.WaitFor();
    // An exact count: no worker repaint may be dropped or merged with another.
    EXPECT_EQ(f.image->drawsOnWorkers.load(), kWorkerPaints);
    EXPECT_EQ(f.image->Canvas().LockCount(), 0);
    f.image->fill = RGB(1, 2, 3);
    f.image->Repaint();
    EXPECT_EQ(ShownAt(*f.image, 10, 10), qRgb(1, 2, 3));
}

}  // namespace
}  // namespace zelk
