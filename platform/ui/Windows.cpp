/*
 * Keeps the table that maps window handles to message methods, present methods, timers and
 * reusable pictures. To draw, a thread borrows a picture from the window's pool through a device
 * context; releasing the context sends the picture and its painted rectangle to the main thread,
 * and the pool gets it back when the last reference goes. Messages and timer ticks look up the
 * handle afresh on delivery, so whatever is still queued for a closed window is dropped. Message
 * and present methods are copied under registryMutex but called after it is unlocked, because they
 * may call back into these functions.
 */
#include "Windows.h"

#include <QTimer>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "MainThread.h"
#include "WindowRegistry.h"

namespace zelk {

namespace ui_detail {

namespace {

// Pictures of one window's client area, kept for reuse: a worker that repaints
// every frame takes one, paints, and the main thread gives it back after
// presenting, so no picture is allocated (or faulted in) per frame.
class TSurfacePool : public std::enable_shared_from_this<TSurfacePool> {
public:
    // Only idle pictures are freed here. One that is out at the time fails the size check in Give
    // when it comes back, and is deleted there.
    void Resize(int width, int height) {
        std::lock_guard lock(mutex_);
        if (width == width_ && height == height_) return;
        width_ = width;
        height_ = height;
        free_.clear();
    }

    // A reused picture keeps its old pixels, since nothing is cleared here.
    std::shared_ptr<TSurface> Take() {
        std::unique_ptr<TSurface> surface;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                surface = std::move(free_.back());
                free_.pop_back();
            } else {
                surface = std::make_unique<TSurface>(width_, height_, 32);
            }
        }
        // The deleter holds the pool weakly: a picture may outlive its window, for instance in a
        // posted present, and then deletes itself instead of going back.
        std::weak_ptr<TSurfacePool> pool = weak_from_this();
        return std::shared_ptr<TSurface>(surface.release(), [pool](TSurface* s) {
            if (auto owner = pool.lock())
                owner->Give(s);
            else
                delete s;
        });
    }

private:
    void Give(TSurface* surface) {
        // Declared before the lock, so a picture that is not kept is deleted only after the mutex
        // is released.
        std::unique_ptr<TSurface> owned(surface);
        std::lock_guard lock(mutex_);
        // A worker and the main thread each hold at most one or two at a time.
        if (surface->Width() == width_ && surface->Height() == height_ && free_.size() < 3)
            free_.push_back(std::move(owned));
    }

    std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::unique_ptr<TSurface>> free_;
};

struct TWindowEntry {
    TWndMethod proc;
    TPresentMethod present;
    std::shared_ptr<TSurfacePool> pool = std::make_shared<TSurfacePool>();
    std::map<uintptr_t, QTimer*> timers;  // main thread only
};

struct TContextEntry {
    HWND window = 0;
    std::shared_ptr<TSurface> surface;
};

// Guards windows, nextHandle and contexts. It is not recursive, so no message or present method
// may be called while it is held.
std::mutex registryMutex;
std::unordered_map<HWND, TWindowEntry> windows;
// Starts at 1 because GetDC and ReleaseDC take 0 to mean the screen.
HWND nextHandle = 1;
std::unordered_map<HDC, TContextEntry> contexts;
std::atomic<bool> timersFail{false};

TWndMethod ProcOf(HWND window) {
    std::lock_guard lock(registryMutex);
    auto it = windows.find(window);
    return it == windows.end() ? TWndMethod{} : it->second.proc;
}

HDC TrackContext(HWND window, std::shared_ptr<TSurface> surface) {
    HDC dc = CreateSurfaceDC(surface.get());
    std::lock_guard lock(registryMutex);
    // CreateSurfaceDC is given a bare pointer; this entry is what holds the surface until the
    // context is released.
    contexts[dc] = TContextEntry{window, std::move(surface)};
    return dc;
}

TContextEntry UntrackContext(HDC dc) {
    std::lock_guard lock(registryMutex);
    auto it = contexts.find(dc);
    // A context that is unknown or already released gives an empty entry, which ReleaseWindowDC
    // takes as nothing to do.
    if (it == contexts.end()) return {};
    TContextEntry entry = std::move(it->second);
    contexts.erase(it);
    return entry;
}

// The device rectangle a context may have drawn on: its clip box, or all of it.
TRect PaintedRect(HDC dc) {
    TRect all{0, 0, dc->surface->Width(), dc->surface->Height()};
    if (!dc->state.clipped) return all;
    TRect painted;
    // On a 200 x 100 picture, a clip box from (150, 50) to (250, 80) gives (150, 50) to (200, 80).
    IntersectRect(painted, all, dc->state.clip);
    return painted;
}

void Present(HWND window, const TWindowPicture& picture) {
    TPresentMethod present;
    {
        std::lock_guard lock(registryMutex);
        auto it = windows.find(window);
        if (it == windows.end()) return;
        present = it->second.present;
    }
    // Windows made by AllocateHWnd have no present method, so their pictures are dropped here.
    if (present) present(picture);
}

}  // namespace

// Both surfaces must be set, and the rectangle must lie inside them, since it indexes their rows
// directly. Equal rows are trimmed from the top, then from the bottom, and the columns are
// narrowed over the rows that remain.
TRect ChangedRect(const TWindowPicture& before, const TWindowPicture& after) {
    const TRect& r = after.rect;
    const TSurface& a = *before.surface;
    const TSurface& b = *after.surface;
    if (r.IsEmpty() || before.rect != r || a.Width() != b.Width() || a.Height() != b.Height() || a.BitCount() != 32 ||
        b.BitCount() != 32)
        return r;
    const int width = r.Width();
    const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint32_t);
    auto rowDiffers = [&](int y) {
        return std::memcmp(a.Row32(y) + r.Left, b.Row32(y) + r.Left, rowBytes) != 0;
    };
    int top = r.Top;
    while (top < r.Bottom && !rowDiffers(top)) ++top;
    if (top == r.Bottom) return {};
    // Needs no check against top: that row is known to differ, so the loop stops there at the
    // latest.
    int bottom = r.Bottom;
    while (!rowDiffers(bottom - 1)) --bottom;
    // Columns, relative to r.Left: each row is only searched outside the columns
    // already known to have changed.
    int left = width, right = 0;
    // With width 10, a first row that differs in columns 4 to 6 sets left to 4 and right to 7. If
    // the next row differs in columns 2 and 5, left drops to 2 and right stays 7, as columns 7 to
    // 9 are equal. With r.Left at 20 the result spans 22 to 27, right exclusive.
    for (int y = top; y < bottom; ++y) {
        const uint32_t* p = a.Row32(y) + r.Left;
        const uint32_t* q = b.Row32(y) + r.Left;
        int x = 0;
        while (x < left && p[x] == q[x]) ++x;
        if (x < left) left = x;
        x = width;
        while (x > right && p[x - 1] == q[x - 1]) --x;
        if (x > right) right = x;
    }
    return TRect{r.Left + left, top, r.Left + right, bottom};
}

HWND RegisterWindow(TWndMethod proc, TPresentMethod present) {
    std::lock_guard lock(registryMutex);
    // Handles count up and are not handed out again on closing, so a late message cannot reach a
    // newer window.
    const HWND handle = nextHandle++;
    TWindowEntry& entry = windows[handle];
    entry.proc = std::move(proc);
    entry.present = std::move(present);
    return handle;
}

void UnregisterWindow(HWND window) {
    std::map<uintptr_t, QTimer*> timers;
    {
        std::lock_guard lock(registryMutex);
        auto it = windows.find(window);
        if (it == windows.end()) return;
        // Taken out of the entry first, so that the timers are stopped without holding the lock.
        // They are deleted later because this call may come from one of their own ticks.
        timers = std::move(it->second.timers);
        windows.erase(it);
    }
    for (auto& [id, timer] : timers) {
        timer->stop();
        timer->deleteLater();
    }
}

// Until this is first called, the window's pictures are 0 x 0.
void SetWindowClientSize(HWND window, int width, int height) {
    std::shared_ptr<TSurfacePool> pool;
    {
        std::lock_guard lock(registryMutex);
        auto it = windows.find(window);
        if (it == windows.end()) return;
        pool = it->second.pool;
    }
    pool->Resize(width, height);
}

HDC AcquireWindowDC(HWND window, std::shared_ptr<TSurface>* surface) {
    std::shared_ptr<TSurfacePool> pool;
    {
        std::lock_guard lock(registryMutex);
        auto it = windows.find(window);
        if (it == windows.end()) return nullptr;
        pool = it->second.pool;
    }
    std::shared_ptr<TSurface> picture = pool->Take();
    if (surface != nullptr) *surface = picture;
    return TrackContext(window, std::move(picture));
}

void ReleaseWindowDC(HWND window, HDC dc, bool present) {
    TContextEntry entry = UntrackContext(dc);
    if (entry.surface == nullptr) return;
    // The painted rectangle is read from the context, so this must come before DeleteDC. The
    // picture shares ownership of the surface, which therefore outlives the context.
    TWindowPicture picture{entry.surface, PaintedRect(dc)};
    DeleteDC(dc);
    if (!present || picture.rect.IsEmpty()) return;
    PresentPicture(window, picture);
}

void PresentPicture(HWND window, const TWindowPicture& picture) {
    if (InMainThread())
        Present(window, picture);
    else
        PostToMainThread([window, picture] { Present(window, picture); });
}

}  // namespace ui_detail

using namespace ui_detail;

HWND AllocateHWnd(TWndMethod method) { return RegisterWindow(std::move(method), {}); }

void DeallocateHWnd(HWND window) { UnregisterWindow(window); }

intptr_t DefWindowProc(HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

void SetTimerFailsForTesting(bool fail) { timersFail.store(fail); }

uintptr_t SetTimer(HWND window, uintptr_t id, uint32_t elapseMs, void*) {
    if (timersFail.load()) return 0;
    std::lock_guard lock(registryMutex);
    auto it = windows.find(window);
    if (it == windows.end()) return 0;
    QTimer*& timer = it->second.timers[id];
    // The timeout is connected only on creation. Setting the same id again reuses the timer, so
    // each period still sends one WM_TIMER.
    if (timer == nullptr) {
        timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [window, id] { SendMessage(window, WM_TIMER, id, 0); });
    }
    // Setting a running timer again restarts it with the new period.
    timer->start(static_cast<int>(std::max<uint32_t>(elapseMs, 1)));
    return id;
}

bool KillTimer(HWND window, uintptr_t id) {
    QTimer* timer = nullptr;
    {
        std::lock_guard lock(registryMutex);
        auto it = windows.find(window);
        if (it == windows.end()) return false;
        auto t = it->second.timers.find(id);
        if (t == it->second.timers.end()) return false;
        timer = t->second;
        it->second.timers.erase(t);
    }
    // It may be the timer whose tick is running now.
    timer->stop();
    timer->deleteLater();
    return true;
}

intptr_t SendMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    TWndMethod proc = ProcOf(window);
    if (!proc) return 0;
    // Result starts at 0, which is also the answer when the method leaves it alone.
    TMessage message{msg, wParam, lParam, 0};
    proc(message);
    return message.Result;
}

bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // True means only that the message was queued; the window may still close before delivery, and
    // SendMessage then finds no method.
    if (!ProcOf(window)) return false;
    PostToMainThread([=] { SendMessage(window, msg, wParam, lParam); });
    return true;
}

HDC GetDC(HWND window) {
    // A fresh picture of one pixel, outside any pool. ReleaseDC(0) discards it without presenting.
    if (window == 0) return TrackContext(0, std::make_shared<TSurface>(1, 1, 32));
    return AcquireWindowDC(window, nullptr);
}

int ReleaseDC(HWND window, HDC dc) {
    if (window == 0) {
        UntrackContext(dc);
        DeleteDC(dc);
        return 1;
    }
    ReleaseWindowDC(window, dc, true);
    return 1;
}

void MoveWindowOrg(HDC dc, int dx, int dy) {
    TPoint origin;
    // Setting the origin to (0, 0) is a way to read the old one, which the next call puts back
    // with the offset added: (10, 5) moved by (3, -2) becomes (13, 3).
    SetViewportOrgEx(dc, 0, 0, &origin);
    SetViewportOrgEx(dc, origin.X + dx, origin.Y + dy, nullptr);
}

}  // namespace zelk
