// Frame composition of the animator: the picture of a GIF image's logical screen as
// it looks while frame N is shown, built over the frames before it by their disposal
// codes, and the painting of that picture into a canvas (plain, stretched or
// centred; opaque, or keyed over what the canvas already shows).
//
// How the animator (TZelkGIFAnimator) uses it:
//   - it owns one TFrameComposer over its Image (the image object is never replaced);
//   - HandleImageChange calls Reset() while it holds PaintLock;
//   - its ComposeFrame(Index, Key) is ComposeFrame(Index, Key, Transparent);
//   - its DrawImageContent is: PaintParentBackground(Self, Canvas) when
//     NeedsParentBackground() and not HidesWhatIsBehind(...) (the picture would
//     cover it all), then DrawImageContent(Canvas, ClientRect, FrameIndex,
//     {Stretch, Center, Transparent});
//   - its Paint draws the design frame when NeedsParentBackground();
//   - destroying the composer frees the composed picture.
// Threads: the composer takes no lock of its own beyond the canvas lock of the
// picture it builds or draws. Calls must not overlap; the animator serialises them
// with its canvas lock (painting) and PaintLock (image changes, the tick).
//
// Memory: the image's frames stay palette bitmaps (about one byte per pixel); the
// composer adds one picture of the logical screen in the device form.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/ZelkGIF.h"
#include "platform/base/Bitmap.h"
#include "platform/base/Canvas.h"
#include "platform/base/Types.h"

namespace zelk {

// How the composed picture is placed and drawn. Stretch wins over Center.
struct TImageDrawOptions {
    bool Stretch = false;      // fill the client rectangle
    bool Center = false;       // centre at the picture's own size (may start left of or above it)
    bool Transparent = true;   // leave the key colour's pixels to what the canvas shows
};

class TFrameComposer {
public:
    explicit TFrameComposer(TGIFImage& image) : image_(image) {}
    TFrameComposer(const TFrameComposer&) = delete;
    TFrameComposer& operator=(const TFrameComposer&) = delete;

    // Drops the composed picture and the key colour chosen for it; the next
    // ComposeFrame rebuilds. Call whenever the image loads, is assigned or turns
    // gray, or a frame changes. Frames added after the last ones (a file read
    // behind its first frame) need no call: ComposeFrame checks them against the
    // key.
    void Reset();

    // The picture of the logical screen while frame index is shown (clamped to the
    // frames there are), or nullptr for an image without frames. key must come in as
    // clNone; it comes back as the picture's key colour (an RGB value) when it has one:
    // the pixels no frame covered with an opaque pixel, and no others, hold it.
    // Frames shown in order extend the previous picture; anything else rebuilds it
    // from the nearest frame that hides everything before it; after a frame with
    // disposal 3 the screen under it, kept when it was drawn, is put back instead
    // (the same picture a rebuild gives, without the replay). transparent (the
    // animator's Transparent) also marks a rebuilt keyed picture transparent for
    // plain StretchDraw. The composer keeps the picture. Decoding errors pass on; a
    // failed rebuild leaves no picture, a failed extension the previous one.
    TBitmap* ComposeFrame(int index, TColor& key, bool transparent);

    // Paints frame frameIndex into the client rectangle of canvas: nothing for an
    // empty image or logical screen; otherwise the composed picture at its own size
    // at the top left, centred, or stretched to the rectangle, keyed when it has a
    // key colour and options.Transparent. Whatever the canvas shows (the parent's
    // background, painted by the caller first) stays under the key colour.
    void DrawImageContent(TCanvas& canvas, const TRect& clientRect, int frameIndex, const TImageDrawOptions& options);
    // The drawing half of DrawImageContent: paints the picture composed last, as
    // DrawImageContent would have painted it after composing.
    void DrawComposed(TCanvas& canvas, const TRect& clientRect, const TImageDrawOptions& options);

    // The part of the picture that the latest ComposeFrame changed, in the picture's
    // coordinates: the frame drawn and the area the frame before gave back (its
    // disposal 2 or 3); the whole picture after a rebuild or a failed composition;
    // nothing before any. A control that keeps what it painted last repaints only
    // this area after an extension.
    TRect ChangedArea() const { return changedArea_; }
    // ChangedArea placed in the client rectangle as DrawComposed places the picture;
    // stretched, it takes every column and row whose pixels come from the area.
    TRect ChangedClientArea(const TRect& clientRect, const TImageDrawOptions& options) const;

    // Whether the caller paints the parent's background before DrawImageContent: the
    // image has transparent frames, or shows nothing.
    bool NeedsParentBackground() const;
    // Whether DrawImageContent into canvas will cover the whole client rectangle with
    // opaque pixels, so that a background painted first would not show anywhere.
    bool HidesWhatIsBehind(const TCanvas& canvas, const TRect& clientRect, const TImageDrawOptions& options);

    // Where a picture of pictureWidth x pictureHeight goes in clientRect.
    static TRect DestinationRect(const TRect& clientRect, int pictureWidth, int pictureHeight,
                                 const TImageDrawOptions& options);

    // Whether DrawComposed into canvas paints exactly the composed picture's pixels
    // over the whole client rectangle and nothing else: an opaque picture of the
    // rectangle's size, in the device form, drawn plain. A control may then show
    // the picture itself instead of painting it (SharedPicture).
    bool PaintsPictureAsIs(const TCanvas& canvas, const TRect& clientRect, const TImageDrawOptions& options) const;
    // The composed picture's pixels, shared with whoever keeps showing them: later
    // compositions draw into them (or into a new picture after a rebuild).
    std::shared_ptr<TSurface> SharedPicture() const;

    // The cache, for the animator's state and the tests.
    TBitmap* ComposedBitmap() const { return composedBitmap_.get(); }
    int ComposedIndex() const { return composedIndex_; }
    TColor ComposedKey() const { return composedKey_; }

private:
    // Pixels of the picture kept while the frame drawn over them is shown. The
    // block is reused from frame to frame: a fresh one would cost page faults.
    struct TSavedPixels {
        TRect area;
        std::vector<uint32_t> pixels;  // device pixels, area's rows one after the other
        bool valid = false;
    };

    void DropPicture();
    // Whether a frame from first on has an opaque pixel of the picture's key colour.
    bool KeyDrawnFrom(int first) const;
    // Frames added since the key was chosen that draw it: the picture is made
    // again with another key. The others join the frames the key was chosen among.
    void CheckKeyAgainstNewFrames();
    bool CanExtendTo(int index) const;
    bool CanRestoreTo(int index) const;
    void SaveUnderFrame(TBitmap& picture, int index);
    void RestoreUnderFrame(TBitmap& picture) const;
    TRect FrameRect(int index) const;
    // Fills the new picture with the background, and sets key when the image has one.
    void FillBackground(TBitmap& picture, TColor& key);
    int BaseFrame(int index) const;
    void ReplayFrames(TCanvas& canvas, int base, int index);
    void DisposeComposedFrame(TCanvas& canvas);

    TGIFImage& image_;
    // Shared: a window may go on presenting a picture the composer has dropped.
    std::shared_ptr<TBitmap> composedBitmap_;
    int composedIndex_ = -1;
    TColor composedKey_ = clNone;
    // The key of keyed pictures of this image: a colour no frame draws opaque (the
    // selected frame's key colour when free), chosen at the first keyed rebuild.
    TColor pictureKey_ = clNone;
    // The frames there were when the key was chosen: frames added later may draw it.
    int keyFrames_ = 0;
    // What lies under the composed frame, when its disposal (3) puts that back.
    TSavedPixels underFrame_;
    // The picture is what a replay of its frames gives: no frame with disposal 4 to
    // 7 stays on it from an extension.
    bool replayable_ = false;
    TRect changedArea_{};
};

}  // namespace zelk
