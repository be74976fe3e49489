#include "display/Animator.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "display/ParentBackground.h"
#include "platform/ui/MainThread.h"

namespace zelk {

namespace {

// A frame is shown at least this long (a delay of 0 included) and at most this long.
constexpr int kShortestFrameMs = 50;
constexpr int kLongestFrameMs = 10000;

}  // namespace

// Set once the animator starts to go away; a tick that outlives a handed-over call
// reads it instead of the animator.
struct TZelkGIFAnimator::TLife {
    std::atomic<bool> gone{false};
};

class TZelkGIFAnimator::TPaintLockScope {
public:
    explicit TPaintLockScope(TZelkGIFAnimator& animator) : animator_(animator) { animator_.EnterPaintLock(); }
    ~TPaintLockScope() { animator_.LeavePaintLock(); }
    TPaintLockScope(const TPaintLockScope&) = delete;
    TPaintLockScope& operator=(const TPaintLockScope&) = delete;

private:
    TZelkGIFAnimator& animator_;
};

// The animator's image: every change of its content that replaces frames holds
// PaintLock from start to end, so that a tick on the worker never composes from a
// half-loaded image. The change notification at the end runs inside the lock, as
// it does for the Image setter.
class TZelkGIFAnimator::TAnimatorImage : public TGIFImage {
    // PaintLock, and no decode ahead reading the frames about to change.
    struct TChangeScope {
        explicit TChangeScope(TZelkGIFAnimator& animator) : lock(animator) { animator.framesAhead_->Cancel(); }
        TPaintLockScope lock;
    };

public:
    explicit TAnimatorImage(TZelkGIFAnimator& animator) : animator_(animator) {}

    void LoadFromStream(TStream& stream) override {
        TChangeScope change(animator_);
        TGIFImage::LoadFromStream(stream);
    }
    void ReadData(TStream& stream) override {
        TChangeScope change(animator_);
        TGIFImage::ReadData(stream);
    }
    void Assign(TPersistent* source) override {
        TChangeScope change(animator_);
        TGIFImage::Assign(source);
    }
    int AppendFrame(TGraphic* graphic) override {
        TChangeScope change(animator_);
        return TGIFImage::AppendFrame(graphic);
    }
    // Colour tables and pictures change in place, and a frame without a table gets
    // new coded data: the frames being decoded ahead would read the old ones.
    void ConvertToGray(bool force) override {
        TChangeScope change(animator_);
        TGIFImage::ConvertToGray(force);
    }
    void LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette) override {
        TChangeScope change(animator_);
        TGIFImage::LoadFromClipboardFormat(format, data, palette);
    }

    // The header and the first frame, announced as a load announces its frames.
    // The first frame decodes when it is first painted.
    void ReadFirstFrame(TMemoryStream& data) {
        TChangeScope change(animator_);
        StartReading(data);
        if (ReadNextFrame(data)) SelectedFrame = 0;
        SetPaletteModified(true);
        Changed(this);
    }
    // The frames that follow, one at least, until the deadline; false once none
    // are left. The frames shown stay what they are: no change is announced.
    bool ReadFramesUntil(TMemoryStream& data, std::chrono::steady_clock::time_point deadline) {
        TChangeScope change(animator_);
        do {
            if (!ReadNextFrame(data)) return false;
        } while (std::chrono::steady_clock::now() < deadline);
        return true;
    }

private:
    TZelkGIFAnimator& animator_;
};

// ---- life ---------------------------------------------------------------------

TZelkGIFAnimator::TZelkGIFAnimator(TComponent* owner)
    : TZelkImageControl(owner), life_(std::make_shared<TLife>()) {
    frameTimer_ = new TZelkTimer(this);
    image_ = std::make_unique<TAnimatorImage>(*this);
    DisplayedGraphic = image_.get();
    image_->OnChange = [this](TObject* sender) { HandleImageChange(sender); };
    composer_ = std::make_unique<TFrameComposer>(*image_);
    SetAutoSize(true);
}

TZelkGIFAnimator::~TZelkGIFAnimator() {
    EndPlaying();
    framesAhead_->Cancel();  // its thread reads the frames until then
    Destroying();
    composer_.reset();
    DisplayedGraphic = nullptr;
    image_.reset();
}

// Playing stops as Animate := False stops it, without events or refresh: the
// control is going. Freeing the timer then drops a tick handed to the main thread
// and waits for one running on the worker (unless this runs inside a call that
// tick handed over: the tick then sees life_ and stops), so afterwards no worker
// uses the animator, the component state its paint reads included.
void TZelkGIFAnimator::EndPlaying() {
    if (frameTimer_ == nullptr) return;
    life_->gone.store(true);
    {
        std::lock_guard lock(handlersMutex_);
        onStart_ = onStop_ = onChange_ = onFrameChanged_ = nullptr;
    }
    frameTimer_->SetEnabled(false);
    frameTimer_->SetOnTimer(nullptr);
    animate_.store(false);
    image_->OnChange = nullptr;
    delete frameTimer_;
    frameTimer_ = nullptr;
}

// ---- events -------------------------------------------------------------------

TNotifyEvent TZelkGIFAnimator::Handler(const TNotifyEvent& handler) const {
    std::lock_guard lock(handlersMutex_);
    return handler;
}

void TZelkGIFAnimator::SetHandler(TNotifyEvent& handler, TNotifyEvent value) {
    std::lock_guard lock(handlersMutex_);
    handler = std::move(value);
}

TNotifyEvent TZelkGIFAnimator::OnStart() const { return Handler(onStart_); }
void TZelkGIFAnimator::SetOnStart(TNotifyEvent handler) { SetHandler(onStart_, std::move(handler)); }
TNotifyEvent TZelkGIFAnimator::OnStop() const { return Handler(onStop_); }
void TZelkGIFAnimator::SetOnStop(TNotifyEvent handler) { SetHandler(onStop_, std::move(handler)); }
TNotifyEvent TZelkGIFAnimator::OnChange() const { return Handler(onChange_); }
void TZelkGIFAnimator::SetOnChange(TNotifyEvent handler) { SetHandler(onChange_, std::move(handler)); }
TNotifyEvent TZelkGIFAnimator::OnFrameChanged() const { return Handler(onFrameChanged_); }
void TZelkGIFAnimator::SetOnFrameChanged(TNotifyEvent handler) { SetHandler(onFrameChanged_, std::move(handler)); }

void TZelkGIFAnimator::DoChange() {
    if (TNotifyEvent handler = OnChange()) handler(this);
}
void TZelkGIFAnimator::DoFrameChanged() {
    if (TNotifyEvent handler = OnFrameChanged()) handler(this);
}
void TZelkGIFAnimator::DoStart() {
    if (TNotifyEvent handler = OnStart()) handler(this);
}
void TZelkGIFAnimator::DoStop() {
    if (TNotifyEvent handler = OnStop()) handler(this);
}

// ---- properties -----------------------------------------------------------------

void TZelkGIFAnimator::SetAsyncDrawing(bool value) {
    if (value == AsyncDrawing()) return;
    TPaintLockScope lock(*this);
    if (value) InstallLockedBitmapDraw();
    if (frameTimer_ != nullptr) frameTimer_->SetSyncEvent(!value);
    asyncDrawing_.store(value);
}

void TZelkGIFAnimator::SetAnimate(bool value) {
    if (value == Animate()) return;
    if (value) {
        frameTimer_->SetOnTimer([this, life = life_](TObject* sender) {
            if (!life->gone.load()) AdvanceFrame(sender);
        });
        {
            TPaintLockScope lock(*this);
            CountRunsFromHere();
        }
        frameTimer_->SetEnabled(true);
        animate_.store(frameTimer_->Enabled());
        DoStart();
    } else {
        frameTimer_->SetEnabled(false);
        frameTimer_->SetOnTimer(nullptr);
        animate_.store(false);
        const std::shared_ptr<TLife> life = life_;
        DoStop();
        if (!life->gone.load()) RefreshImage();  // the handler may have freed the animator
    }
}

void TZelkGIFAnimator::SetDrawOption(std::atomic<bool>& option, bool value) {
    if (value == option.load()) return;
    {
        TPaintLockScope lock(*this);
        option.store(value);
    }
    RefreshImage();
    if (Animate()) Repaint();
}

void TZelkGIFAnimator::SetSpeed(double value) {
    if (value <= 0 || value == Speed()) return;
    TPaintLockScope lock(*this);
    speed_.store(value);
    ApplyFrameInterval();
}

void TZelkGIFAnimator::SetCenter(bool value) { SetDrawOption(center_, value); }
void TZelkGIFAnimator::SetStretch(bool value) { SetDrawOption(stretch_, value); }
void TZelkGIFAnimator::SetTransparent(bool value) { SetDrawOption(transparent_, value); }

TImageDrawOptions TZelkGIFAnimator::DrawOptions() const {
    return TImageDrawOptions{Stretch(), Center(), Transparent()};
}

void TZelkGIFAnimator::SetFrameIndex(int value) {
    if (value == FrameIndex() || value < 0 || value >= image_->FrameCount()) return;
    {
        TPaintLockScope lock(*this);
        frameIndex_.store(value);
        ApplyFrameInterval();
    }
    const std::shared_ptr<TLife> life = life_;
    DoFrameChanged();
    if (!life->gone.load()) RefreshImage();  // the handler may have freed the animator
}

void TZelkGIFAnimator::SetImage(TGIFImage* value) {
    // The image's own Assign holds PaintLock too; holding it here as well keeps the
    // whole assignment, notification included, in one locked stretch.
    TPaintLockScope lock(*this);
    image_->Assign(value);
}

int TZelkGIFAnimator::FrameInterval() {
    const int index = FrameIndex();
    const int count = image_->FrameCount();
    if (index < 0 || index >= count || count < 2) return 0;
    return std::clamp<int>(image_->FrameAt(index)->DelayMs, kShortestFrameMs, kLongestFrameMs);
}

// Under PaintLock: the timer gets the display time of the frame shown, at the
// speed chosen (never below a millisecond, which would stop the timer).
void TZelkGIFAnimator::ApplyFrameInterval() {
    const int index = FrameIndex();
    if (frameTimer_ == nullptr || index < 0 || index >= image_->FrameCount()) return;
    const int interval = FrameInterval();
    const long atSpeed = interval == 0 ? 0 : std::max(1L, std::lround(interval / Speed()));
    frameTimer_->SetInterval(static_cast<uint32_t>(atSpeed));
}

// ---- the image ---------------------------------------------------------------------

void TZelkGIFAnimator::HandleImageChange(TObject*) {
    {
        TPaintLockScope lock(*this);
        framesAhead_->Cancel();
        composer_->Reset();
        failedFrame_.store(-1);
        frameIndex_.store(image_->SelectedFrame);
        ApplyFrameInterval();
        framesAhead_->Queue(*image_, FrameIndex());
        CountRunsFromHere();
    }
    RefreshImage();
    DoChange();
}

bool TZelkGIFAnimator::CanAutoSize(int& newWidth, int& newHeight) {
    if (HasState(csDesigning) || image_ == nullptr || image_->Empty()) return true;
    const TAlign align = Align();
    if (align == TAlign::alNone || align == TAlign::alLeft || align == TAlign::alRight)
        newWidth = image_->LogicalWidth();
    if (align == TAlign::alNone || align == TAlign::alTop || align == TAlign::alBottom)
        newHeight = image_->LogicalHeight();
    return true;
}

void TZelkGIFAnimator::AdjustSize() {
    if (HasState(csReading) || !AutoSize() || image_ == nullptr || image_->Empty()) return;
    SetBounds(Left(), Top(), image_->LogicalWidth(), image_->LogicalHeight());
}

HPALETTE TZelkGIFAnimator::GetPalette() {
    if (image_ == nullptr || image_->Empty()) return nullptr;
    return image_->Palette();
}

void TZelkGIFAnimator::WMSize(TMessage& message) { DefaultHandler(message); }

// ---- reading while it shows ------------------------------------------------------

void TZelkGIFAnimator::StartReading(TMemoryStream& data) {
    // Set before the change notification, which counts the runs from here.
    framesToCome_.store(true);
    try {
        static_cast<TAnimatorImage&>(*image_).ReadFirstFrame(data);
    } catch (...) {
        StopReading();
        throw;
    }
}

bool TZelkGIFAnimator::ReadMoreFrames(TMemoryStream& data, std::chrono::steady_clock::time_point deadline) {
    if (!FramesToCome()) return false;
    // The frames read play, those before an error too: the first one read after
    // a lone frame starts the timer.
    const auto playFramesRead = [this] {
        TPaintLockScope lock(*this);
        ApplyFrameInterval();
        framesAhead_->Queue(*image_, FrameIndex());
    };
    bool more = false;
    try {
        more = static_cast<TAnimatorImage&>(*image_).ReadFramesUntil(data, deadline);
    } catch (...) {
        playFramesRead();
        StopReading();
        throw;
    }
    playFramesRead();
    if (!more) StopReading();
    return more;
}

// The frames read are checked against the picture's key where they are composed
// (TFrameComposer): a key still free is the one all frames would give.
void TZelkGIFAnimator::StopReading() { framesToCome_.store(false); }

// ---- painting ----------------------------------------------------------------------

TBitmap* TZelkGIFAnimator::ComposeFrame(int index, TColor& key) {
    return composer_->ComposeFrame(index, key, Transparent());
}

std::unique_ptr<TBitmap> TZelkGIFAnimator::CopyFrameShown(TColor& key) {
    TPaintLockScope lock(*this);
    key = clNone;
    TBitmap* picture = ComposeFrame(FrameIndex(), key);
    if (picture == nullptr) return nullptr;
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(picture);
    return copy;
}

TBitmap* TZelkGIFAnimator::ComposeOrFail(int index, TColor& key, bool transparent) {
    try {
        return composer_->ComposeFrame(index, key, transparent);
    } catch (...) {
        failedFrame_.store(index);
        if (Animate())
            PostToMainThread([this, life = life_] {
                if (!life->gone.load()) SetAnimate(false);
            });
        throw;
    }
}

void TZelkGIFAnimator::Paint() {
    RenderImage();
    if (composer_->NeedsParentBackground()) DrawDesignFrame();
}

// One composition per paint, as before the paint could be partial: the area it
// changed decides what a worker's repaint renders.
TRect TZelkGIFAnimator::PrepareImage() {
    prepared_ = false;
    preparedOptions_ = DrawOptions();
    if (image_->Empty() || image_->LogicalWidth() < 1 || image_->LogicalHeight() < 1) return ClientRect();
    const int index = FrameIndex();
    if (index == failedFrame_.load()) return ClientRect();
    TColor key = clNone;
    prepared_ = ComposeOrFail(index, key, preparedOptions_.Transparent) != nullptr;
    return prepared_ ? composer_->ChangedClientArea(ClientRect(), preparedOptions_) : ClientRect();
}

// A picture drawn opaque over the whole control leaves nothing of the control's
// colour to see; filling it first would cost a pass over every pixel painted.
bool TZelkGIFAnimator::ImageHidesBackground() {
    return prepared_ && composer_->HidesWhatIsBehind(Canvas(), ClientRect(), preparedOptions_);
}

// An opaque picture at the control's size is what a whole render shows: a tick
// on the worker hands it to the window as it is. Only after PrepareImage composed
// it, and never at design time, when an outline goes over it.
std::shared_ptr<TSurface> TZelkGIFAnimator::PaintedPicture() {
    if (!prepared_ || HasState(csDesigning) || !composer_->PaintsPictureAsIs(Canvas(), ClientRect(), preparedOptions_))
        return nullptr;
    prepared_ = false;
    return composer_->SharedPicture();
}

// The parent's background is left out where the picture covers the whole control
// opaquely: it would not show anywhere, and at 1000 x 1000 it costs a tenth of a
// tick. A paint that did not go through PrepareImage composes here.
void TZelkGIFAnimator::DrawImageContent() {
    const bool prepared = std::exchange(prepared_, false);
    const TImageDrawOptions options = prepared ? preparedOptions_ : DrawOptions();
    if (composer_->NeedsParentBackground() && !composer_->HidesWhatIsBehind(Canvas(), ClientRect(), options))
        PaintParentBackground(this, Canvas());
    if (prepared) {
        composer_->DrawComposed(Canvas(), ClientRect(), options);
        return;
    }
    const int index = FrameIndex();
    if (image_->Empty() || image_->LogicalWidth() < 1 || image_->LogicalHeight() < 1) return;
    if (index == failedFrame_.load()) return;
    TColor key = clNone;
    if (ComposeOrFail(index, key, options.Transparent) != nullptr) composer_->DrawComposed(Canvas(), ClientRect(), options);
}

// ---- playing -----------------------------------------------------------------------

// Under PaintLock: whether a tick may advance. A control painted as another's
// background, hidden, without a parent window, or with nothing to play stays.
bool TZelkGIFAnimator::TickCanRun() {
    if ((ControlState() & csPaintCopy) != 0 || !Visible() || image_->FrameCount() < 2) return false;
    if (FrameIndex() == failedFrame_.load()) return false;
    TWinControl* parent = Parent();
    return parent != nullptr && parent->HandleAllocated();
}

TDecodeAhead TZelkGIFAnimator::DecodeAhead() const {
    TPaintLockScope lock(const_cast<TZelkGIFAnimator&>(*this));
    return framesAhead_->When();
}

void TZelkGIFAnimator::SetDecodeAhead(TDecodeAhead value) {
    TPaintLockScope lock(*this);
    framesAhead_->SetWhen(value);
    if (value == TDecodeAhead::Never) framesAhead_->Cancel();
}

void TZelkGIFAnimator::ReadyFrames() {
    if (image_->FrameCount() < 2) return;
    const int index = FrameIndex();
    framesAhead_->Collect(*image_, index);
    framesAhead_->Queue(*image_, index);
    // Decoded here, not while the paint holds the picture the window presents
    // from. A frame that fails to decode raises where the paint decodes it again.
    try {
        image_->FrameAt(index)->FrameBitmap();
    } catch (...) {
    }
}

void TZelkGIFAnimator::AdvanceFrame(TObject*) {
    // Outlives the animator when a handed-over event frees it.
    const std::shared_ptr<TLife> life = life_;
    bool runEndsHere = false;  // the loop count is used up on the frame shown
    {
        TPaintLockScope lock(*this);
        if (!TickCanRun()) return;
        const int next = NextFrame(FrameIndex());
        if (next == FrameIndex()) return;  // waits for the next frame read
        if (next < 0) {
            runEndsHere = true;
        } else {
            frameIndex_.store(next);
        }
    }
    if (runEndsHere) {
        EndRun(life);
        return;
    }
    // The main thread may now take every lock: the handler may use the animator.
    try {
        if (AsyncDrawing() && OnFrameChanged())
            frameTimer_->CallSynchronized([this, life] {
                if (!life->gone.load()) DoFrameChanged();
            });
        else
            DoFrameChanged();
    } catch (...) {
        // The frame shown is the advanced one: its interval applies all the same.
        if (!life->gone.load()) {
            TPaintLockScope lock(*this);
            ApplyFrameInterval();
        }
        throw;
    }
    if (life->gone.load()) return;
    bool runEnded = false;
    {
        TPaintLockScope lock(*this);
        try {
            // Frames are decoded under the canvas lock, as a main-thread paint does.
            TCanvasLock canvas(Canvas());
            ReadyFrames();
            RepaintFromAnyThread();
        } catch (...) {
            ApplyFrameInterval();
            throw;
        }
        ApplyFrameInterval();
        runEnded = !Loop() && FrameIndex() == 0;
    }
    if (runEnded) EndRun(life);
}

void TZelkGIFAnimator::EndRun(const std::shared_ptr<TLife>& life) {
    if (AsyncDrawing())
        frameTimer_->CallSynchronized([this, life] {
            if (!life->gone.load()) StopAtLoopEnd();
        });
    else
        StopAtLoopEnd();
}

int TZelkGIFAnimator::NextFrame(int index) {
    if (index < image_->FrameCount() - 1) return index + 1;
    if (FramesToCome()) return index;
    if (!Loop() || !LoopCountHonoured() || wrapsLeft_ < 0) return 0;
    if (wrapsLeft_ == 0) return -1;
    --wrapsLeft_;
    return 0;
}

void TZelkGIFAnimator::CountRunsFromHere() {
    if (!image_->Loops) {
        wrapsLeft_ = 0;
    } else if (image_->LoopRepeats == 0) {
        wrapsLeft_ = -1;
        return;
    } else {
        wrapsLeft_ = image_->LoopRepeats;
    }
    // Started on the last frame, the next tick begins a run of its own; not on the
    // last frame read so far, which the next one read follows.
    if (!FramesToCome() && FrameIndex() >= image_->FrameCount() - 1) ++wrapsLeft_;
}

// There is no form designer on this platform to tell about the change.
void TZelkGIFAnimator::StopAtLoopEnd() { SetAnimate(false); }

}  // namespace zelk
