/*
 * Runs one worker thread that turns queued decode jobs into bitmaps for an animator's upcoming
 * frames. Queue fills queued_, Run moves one job at a time through working_ into done_, and
 * Collect empties done_ into the frames on the caller's thread. One mutex guards these and stop_;
 * one condition variable signals both new and finished work, so each wait tests its own condition.
 */
#include "display/FramesAhead.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/base/Limits.h"

namespace zelk {

TFramesAhead::~TFramesAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queued_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Reads the load average at most once a second and answers from coreFree_ in between. With 4 cores
// a load of 2.0 still passes (3 <= 3) and 2.1 does not; a core count reported as 0 gives false.
bool TFramesAhead::Wanted() {
    if (when_ != TDecodeAhead::WhenACoreIsFree) return when_ == TDecodeAhead::Always;
    const auto now = std::chrono::steady_clock::now();
    if (now - loadSeen_ < std::chrono::seconds(1)) return coreFree_;
    loadSeen_ = now;
    double load = 0;
    const auto cores = static_cast<double>(std::thread::hardware_concurrency());
    // The tick's own thread and the one decoding ahead each need a core.
    coreFree_ = cores > 1 && getloadavg(&load, 1) == 1 && load + 1 <= cores - 1;
    return coreFree_;
}

bool TFramesAhead::Pending(const TGIFFrame* frame) const {
    if (working_ == frame) return true;
    const auto same = [frame](const auto& entry) { return entry.frame == frame; };
    return std::any_of(queued_.begin(), queued_.end(), same) || std::any_of(done_.begin(), done_.end(), same);
}

void TFramesAhead::Collect(TGIFImage& image, int index) {
    std::vector<TDone> done;
    {
        std::unique_lock lock(mutex_);
        const TGIFFrame* own = index >= 0 && index < image.FrameCount() ? image.FrameAt(index) : nullptr;
        // Its own frame is all a tick waits for; one not started it decodes itself.
        queued_.erase(std::remove_if(queued_.begin(), queued_.end(), [own](const TJob& job) { return job.frame == own; }),
                      queued_.end());
        // The job for own has just left the queue, so the worker cannot start it during this wait.
        changed_.wait(lock, [&] { return own == nullptr || working_ != own; });
        done.swap(done_);
    }
    for (TDone& d : done) {
        if (d.index < image.FrameCount() && image.FrameAt(d.index) == d.frame)
            AdoptDecodedBitmap(*d.frame, std::move(d.bitmap), d.decode);
    }
}

void TFramesAhead::Queue(TGIFImage& image, int index) {
    const int count = image.FrameCount();
    if (count < 2 || !Wanted()) return;
    bool added = false;
    {
        std::lock_guard lock(mutex_);
        // With 5 frames and index 4 this takes frames 0 and 1; with 2 frames it takes the other
        // one and not index itself.
        for (int step = 1; step <= std::min(kDepth, count - 1); ++step) {
            const int next = (index + step) % count;
            TGIFFrame* frame = image.FrameAt(next);
            TJob job{frame, next, {}};
            if (Pending(frame) || !DecodeJobFor(*frame, job.data)) continue;
            // The picture at about a byte a pixel, beside what is held already.
            const int64_t bytes = int64_t{std::max(job.data.Extent.X, 0)} * std::max(job.data.Extent.Y, 0);
            if (MemoryInUse() + bytes > MemoryBudget() / 2) break;
            queued_.push_back(std::move(job));
            added = true;
        }
        if (added && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    if (added) changed_.notify_all();
}

void TFramesAhead::Cancel() {
    std::unique_lock lock(mutex_);
    queued_.clear();
    // With the queue emptied first, no further job starts; done_ is cleared after the wait because
    // the running job still adds its result there.
    changed_.wait(lock, [&] { return working_ == nullptr; });
    done_.clear();
}

void TFramesAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !queued_.empty(); });
        if (stop_) return;
        TJob job = std::move(queued_.front());
        queued_.pop_front();
        working_ = job.frame;
        lock.unlock();
        TDone done{job.frame, job.index, nullptr, {}};
        try {
            done.bitmap = DecodeFrameJob(job.data, done.decode);
        } catch (...) {
            // The tick decodes the frame again and reports the error where it shows.
            done.bitmap = nullptr;
        }
        lock.lock();
        // Both changes happen under one lock, so a Collect waiting for this frame wakes to find
        // its result in done_.
        working_ = nullptr;
        done_.push_back(std::move(done));
        changed_.notify_all();
    }
}

}  // namespace zelk
