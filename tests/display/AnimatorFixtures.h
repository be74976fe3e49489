// Animations for the animator tests, written as GIF data so that they go through
// the reader like a file does, and an animator that records what it does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/UiTestSupport.h"
#include "display/Animator.h"
#include "platform/ui/Forms.h"
#include "tests/gif/GifFixtures.h"

namespace zelk::test {

// The four colours of every test animation, by letter.
inline constexpr TColor kRed = RGB(255, 0, 0);        // 'r'
inline constexpr TColor kGreen = RGB(0, 255, 0);      // 'g'
inline constexpr TColor kBlue = RGB(0, 0, 255);       // 'b'
inline constexpr TColor kYellow = RGB(255, 255, 0);   // 'y'
inline constexpr TColor kFormColor = RGB(50, 60, 70);
inline const std::vector<uint32_t> kTable = {kRed, kGreen, kBlue, kYellow};

inline uint8_t IndexOfLetter(char letter) {
    switch (letter) {
        case 'g': return 1;
        case 'b': return 2;
        case 'y': return 3;
        default: return 0;
    }
}

struct GifFrame {
    std::vector<std::string> rows;  // letters r, g, b, y
    int delayMs = 100;              // stored in hundredths of a second
    uint8_t disposal = 1;
    char key = 0;                   // letter of the transparent colour; 0 for none
    int left = 0;
    int top = 0;
};

// A GIF89a file of these frames on a width x height screen with the four colours.
inline Bytes AnimationGif(int width, int height, const std::vector<GifFrame>& frames) {
    Bytes screen{'G', 'I', 'F', '8', '9', 'a'};
    Append16(screen, static_cast<uint16_t>(width));
    Append16(screen, static_cast<uint16_t>(height));
    screen.insert(screen.end(), {0xF1, 0, 0});  // a global table of 4 colours, background 0
    GifBuilder out;
    out.Raw(screen).Table(4, kTable);
    for (const GifFrame& f : frames) {
        const uint8_t packed = static_cast<uint8_t>((f.disposal << 2) | (f.key != 0 ? 1 : 0));
        out.GraphicControl(packed, static_cast<uint16_t>(f.delayMs / 10), f.key != 0 ? IndexOfLetter(f.key) : 0);
        Bytes pixels;
        for (const std::string& row : f.rows)
            for (char c : row) pixels.push_back(IndexOfLetter(c));
        const int w = static_cast<int>(f.rows.empty() ? 0 : f.rows[0].size());
        const int h = static_cast<int>(f.rows.size());
        out.Image(static_cast<uint16_t>(f.left), static_cast<uint16_t>(f.top), static_cast<uint16_t>(w),
                  static_cast<uint16_t>(h), 0, EncodeLiteral(pixels, 2));
    }
    out.Trailer();
    return out.bytes();
}

// n full-screen frames of one colour each (r, g, b, y, r, ...), all with one delay.
inline Bytes PlainAnimation(int n, int delayMs = 100, int width = 4, int height = 3) {
    static const char letters[] = {'r', 'g', 'b', 'y'};
    std::vector<GifFrame> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back(GifFrame{std::vector<std::string>(static_cast<size_t>(height),
                                                           std::string(static_cast<size_t>(width), letters[i % 4])),
                                  delayMs});
    return AnimationGif(width, height, frames);
}

// PlainAnimation with a loop extension of repeats (NETSCAPE2.0; 0 plays for ever)
// after the global table.
inline Bytes LoopingPlainAnimation(int n, uint16_t repeats = 0, int delayMs = 100) {
    Bytes gif = PlainAnimation(n, delayMs);
    const Bytes loop = GifBuilder().Loop(repeats).bytes();
    gif.insert(gif.begin() + 13 + 3 * 4, loop.begin(), loop.end());
    return gif;
}

inline void LoadInto(TGIFImage& image, const Bytes& gif) {
    TMemoryStream stream = StreamOf(gif);
    image.LoadFromStream(stream);
}

// Reaches the protected operations and records, in order, the events and the
// steps the tests watch: each entry says what the animator's state was then.
class RecordingAnimator : public TZelkGIFAnimator {
public:
    explicit RecordingAnimator(TComponent* owner) : TZelkGIFAnimator(owner) {}

    std::vector<std::string> log;
    bool recordPaints = true;

    using TZelkGIFAnimator::CanAutoSize;
    using TZelkGIFAnimator::ComposedBitmap;
    using TZelkGIFAnimator::ComposedIndex;
    using TZelkGIFAnimator::ComposeFrame;
    using TZelkGIFAnimator::EnterPaintLock;
    using TZelkGIFAnimator::GetPalette;
    using TZelkGIFAnimator::LeavePaintLock;

    // Index, timer interval, whether playing, and whether the timer is on (handler
    // assigned and enabled).
    std::string State() {
        const bool timerOn = FrameTimer()->Enabled() && static_cast<bool>(FrameTimer()->OnTimer());
        return "index=" + std::to_string(FrameIndex()) + " interval=" + std::to_string(FrameTimer()->Interval()) +
               " animate=" + std::to_string(Animate()) + " timer=" + std::to_string(timerOn);
    }

protected:
    void DoStart() override {
        log.push_back("OnStart " + State());
        TZelkGIFAnimator::DoStart();
    }
    void DoStop() override {
        log.push_back("OnStop " + State());
        TZelkGIFAnimator::DoStop();
    }
    void DoChange() override {
        log.push_back("OnChange " + State() + " cached=" + std::to_string(ComposedIndex()));
        TZelkGIFAnimator::DoChange();
    }
    void DoFrameChanged() override {
        log.push_back("OnFrameChanged " + State());
        TZelkGIFAnimator::DoFrameChanged();
    }
    void AdjustSize() override {
        log.push_back("refresh");
        TZelkGIFAnimator::AdjustSize();
    }
    // Every buffered paint prepares the picture; a picture painted as it is is
    // then blitted without DrawImageContent.
    TRect PrepareImage() override {
        if (recordPaints) log.push_back("paint " + State());
        return TZelkGIFAnimator::PrepareImage();
    }
};

// A shown form with an animator at (10, 10).
template <typename Animator = RecordingAnimator>
struct AnimatorOnForm {
    AnimatorOnForm() {
        EnsureApplication();
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(0, 0, 120 + TForm::kFrameWidth, 100 + TForm::kFrameHeight);
        form->SetColor(kFormColor);
        animator = std::make_unique<Animator>(form.get());
        animator->SetParent(form.get());
        animator->SetLeft(10);
        animator->SetTop(10);
        form->Show();
        PumpFor(20);
    }
    ~AnimatorOnForm() {
        animator.reset();
        form.reset();
        TThread::WaitForSelfFreeingThreads();
    }
    std::unique_ptr<TForm> form;
    std::unique_ptr<Animator> animator;
};

// Fails a test that hangs instead of letting ctest's limit end it unexplained: if
// the scope is not left within the bound, the program stops with a message.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds bound)
        : thread_([this, what, bound] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, bound, [&] { return finished_; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish within %lld s; a deadlock?\n", what,
                               static_cast<long long>(bound.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace zelk::test
