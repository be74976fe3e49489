// TFramesAhead: decodes the frames after the one an animator shows on a thread of
// its own, while that frame is shown, so that a tick of the first loop finds its
// frame decoded and only composes and paints it.
//
// The frames stay the owner's: the worker reads only the coded data a job refers
// to (TFrameDecodeJob) and makes a picture of its own, which the owner hands to the
// frame on its own thread (Collect). The owner calls every operation under the
// lock that guards its image (the animator's PaintLock) and calls Cancel before
// the image's frames change; the worker takes no lock of the owner, so the owner
// may wait for it while holding its own.
//
// Memory: a frame is decoded ahead only while the pictures held stay under half
// the memory budget; it would be decoded at its tick anyway and kept as long.
//
// Only where a core is free: decoding on another core costs more processor time
// than decoding in the tick (the picture is made in another core's cache, the
// threads hand over work), which pays only when that core would idle. On a
// machine whose load average leaves no core free the tick decodes its frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gif/ZelkGIF.h"

namespace zelk {

// When frames are decoded ahead.
enum class TDecodeAhead { WhenACoreIsFree, Always, Never };

class TFramesAhead {
public:
    // How many frames after the one shown are decoded ahead.
    static constexpr int kDepth = 2;

    TFramesAhead() = default;
    ~TFramesAhead();
    TFramesAhead(const TFramesAhead&) = delete;
    TFramesAhead& operator=(const TFramesAhead&) = delete;

    TDecodeAhead When() const { return when_; }
    void SetWhen(TDecodeAhead value) { when_ = value; }

    // Hands the frames decoded meanwhile to image's frames; when the worker is
    // decoding frame index itself, waits for that one frame.
    void Collect(TGIFImage& image, int index);
    // Decodes the kDepth frames after index (in playing order, round the loop)
    // that have no picture yet.
    void Queue(TGIFImage& image, int index);
    // Drops the frames not started and decoded, and waits for the one under way:
    // afterwards the worker reads nothing of the image.
    void Cancel();

private:
    struct TJob {
        TGIFFrame* frame = nullptr;  // identifies the frame; read on the owner's thread only
        int index = 0;
        TFrameDecodeJob data;
    };
    struct TDone {
        TGIFFrame* frame = nullptr;
        int index = 0;
        std::unique_ptr<TBitmap> bitmap;  // nullptr when decoding failed: the tick decodes and reports
        TLzwDecodeResult decode;
    };

    void Run();
    bool Pending(const TGIFFrame* frame) const;
    // Whether frames are decoded ahead now; the load is looked at once a second.
    bool Wanted();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TJob> queued_;
    std::vector<TDone> done_;
    const TGIFFrame* working_ = nullptr;  // the frame being decoded, or nullptr
    bool stop_ = false;
    std::thread thread_;  // started with the first job
    // The owner's, under its lock.
    TDecodeAhead when_ = TDecodeAhead::WhenACoreIsFree;
    bool coreFree_ = false;
    std::chrono::steady_clock::time_point loadSeen_{};
};

}  // namespace zelk
