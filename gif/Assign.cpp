// Assignment between images, frames and other graphics. Between GIF objects the
// header data and the coded data are shared, never copied; from and to other
// graphics the copy goes through the frame's bitmap.
#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"
#include "platform/base/Gdi.h"

namespace zelk {

namespace {

// Copies work by the run-time type of the other object: Assign pulls from a source, AssignTo
// pushes into a destination and hands GIF destinations back to their own Assign. An image never
// takes over a source's frame objects; it builds new frames that it owns and lets each one's
// Assign fill it. Because a source may live inside its destination, the old frames or bitmap are
// held in a local until the copy is done. A frame's Assign refits its owner's logical screen, so
// code that wants another screen size must set it afterwards.
bool HoldsBitmap(const TGIFImage& image, const TPersistent* bitmap) {
    for (const auto& frame : *image.FrameList)
        if (frame && frame->RenderedBitmap.get() == bitmap) return true;
    return false;
}

// Takes the frames out of the image, so that the reset that starts an assignment
// cannot free a source living in one of them; they go when the caller is done.
std::unique_ptr<TFrameList> KeepFrames(TGIFImage& image) {
    // Moving leaves FrameList null, and HoldsBitmap, among others, dereferences it unchecked, so
    // an empty list takes its place at once.
    std::unique_ptr<TFrameList> kept = std::move(image.FrameList);
    image.FrameList = std::make_unique<TFrameList>();
    return kept;
}

}  // namespace

// ---- frames -------------------------------------------------------------------

void TGIFFrame::AssignFrame(TGIFFrame& source) {
    // Both frames now refer to one item; its count above 1 is what makes EncodeFromBMPStream take
    // a fresh item before writing.
    Item = source.Item;
    // The flag keeps its meaning only under the same owner. A frame from elsewhere may not rely on
    // this image's global table, so its colours count as local; AssignImage, which shares the
    // header too, puts the source's flag back.
    HasLocalColors = source.OwnerImage == OwnerImage ? source.HasLocalColors : true;
    Placement = source.Placement;
    IsInterlaced = source.IsInterlaced;
    if (source.RenderedBitmap) {
        ResetBitmap();
        RenderedBitmap->Assign(source.RenderedBitmap.get());
    }
    KeyColor = source.KeyColor;
    DelayMs = source.DelayMs;
    Disposal = source.Disposal;
    IsGray = source.IsGray;
    IsDamaged = source.IsDamaged;
    // Without lines in the source, this frame's own comments stay. Other extensions are not copied
    // here: SyncExtensions rebuilds the graphic control block from the delay, key colour and
    // disposal.
    TStrings* lines = source.FindCommentLines(false);
    if (lines != nullptr && lines->Count() > 0) SetCommentLines(*lines);
}

// A graphic the bitmap cannot take by assignment is drawn over fuchsia instead.
void TGIFFrame::AssignGraphic(TGraphic& source) {
    // The source may be this frame's own bitmap: it lives until the copy is made.
    const std::unique_ptr<TBitmap> previous = std::move(RenderedBitmap);
    // The old coded data must go with the old picture, because PrepareFrames encodes only frames
    // that have none.
    ResetItem();
    ResetBitmap();
    auto* bitmapSource = dynamic_cast<TBitmap*>(&source);
    try {
        RenderedBitmap->Assign(&source);
        if (bitmapSource != nullptr) RenderedBitmap->SetMonochrome(bitmapSource->Monochrome());
    } catch (const std::exception&) {
        TCanvas& canvas = RenderedBitmap->Canvas();
        // This brush colour is used twice: it fills what the graphic leaves unpainted, and it is
        // read back below as the key colour of a transparent source.
        canvas.Brush.Color = clFuchsia;
        RenderedBitmap->SetSize(source.Width(), source.Height());
        canvas.FillRect(TRect{0, 0, source.Width(), source.Height()});
        canvas.Draw(0, 0, &source);
    }
    if (source.Transparent()) {
        if (bitmapSource != nullptr) {
            KeyColor = bitmapSource->TransparentColor();
        } else {
            TCanvas& canvas = RenderedBitmap->Canvas();
            KeyColor = GetNearestColor(canvas.Handle(), ColorToRGB(canvas.Brush.Color));
        }
    }
}

void TGIFFrame::Assign(TPersistent* source) {
    if (source == nullptr) {
        ResetItem();
        RenderedBitmap.reset();
    } else if (source == this) {
        // Nothing to copy.
    } else if (auto* frame = dynamic_cast<TGIFFrame*>(source)) {
        AssignFrame(*frame);
    } else if (auto* image = dynamic_cast<TGIFImage*>(source)) {
        if (image->FrameCount() == 0) {
            Assign(nullptr);
        } else {
            // An image stands for one frame, the selected one, or frame 0 when SelectedFrame is
            // negative. The inner call has already refitted the screen, and a second pass could
            // decode frames again just to measure them.
            Assign(image->FrameAt(image->SelectedFrame < 0 ? 0 : image->SelectedFrame));
            return;
        }
    } else if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
        if (graphic->Empty()) {
            Assign(nullptr);
            return;
        }
        AssignGraphic(*graphic);
    } else {
        TPersistent::Assign(source);
        return;
    }
    // The new picture or placement may move the screen's edges: a frame 20 wide at X 5 needs a
    // width of 25.
    if (OwnerImage != nullptr) OwnerImage->FitLogicalScreen();
}

void TGIFFrame::AssignTo(TPersistent* dest) {
    // This cannot loop, since both GIF classes handle a frame source directly in their Assign.
    if (dynamic_cast<TGIFFrame*>(dest) != nullptr || dynamic_cast<TGIFImage*>(dest) != nullptr) {
        dest->Assign(this);
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(dest)) {
        graphic->Assign(FrameBitmap());
        auto* bitmap = dynamic_cast<TBitmap*>(graphic);
        // Only a bitmap destination receives the key colour, matched to the nearest colour its own
        // canvas can show; other graphics get just the picture.
        if (bitmap != nullptr && KeyColor != clNone) {
            bitmap->SetTransparentColor(GetNearestColor(bitmap->Canvas().Handle(), ColorToRGB(KeyColor)));
            bitmap->SetTransparent(true);
        }
        return;
    }
    TPersistent::AssignTo(dest);
}

// ---- images -------------------------------------------------------------------

int TGIFImage::AppendFrame(TGraphic* graphic) {
    // The frame joins the list before it is filled, so that the refit at the end of its Assign
    // measures it too.
    FrameList->Add(std::make_unique<TGIFFrame>(this));
    SelectedFrame = FrameCount() - 1;
    FrameAt(SelectedFrame)->Assign(graphic);
    // A first frame turns sgNone into sg87a; a second raises the version to sg89a. A single frame
    // added to an sg89a image leaves that as it is.
    if (SignatureVersion == sgNone) SignatureVersion = sg87a;
    if (FrameCount() > 1) SignatureVersion = sg89a;
    return SelectedFrame;
}

TBitmap* TGIFImage::CurrentBitmap() {
    if (FrameCount() > 0) {
        // An index outside the list falls back to frame 0 without changing SelectedFrame.
        const int index = SelectedFrame >= 0 && SelectedFrame < FrameCount() ? SelectedFrame : 0;
        return FrameAt(index)->FrameBitmap();
    }
    // Assigning an empty bitmap leaves the image with one frame that has neither picture nor coded
    // data, so FrameBitmap can return an empty bitmap instead of null. Asking for the bitmap thus
    // changes an image without frames.
    SelectedFrame = 0;
    TBitmap empty;
    Assign(&empty);
    return FrameAt(0)->FrameBitmap();
}

void TGIFImage::AssignImage(TGIFImage& source) {
    SharedData = source.SharedData;
    SignatureVersion = source.SignatureVersion;
    ScreenBackground = source.ScreenBackground;
    LoopRepeats = source.LoopRepeats;
    Loops = source.Loops;
    Damaged = source.Damaged;
    if (!FrameList) FrameList = std::make_unique<TFrameList>();
    FreeFrames();
    for (int i = 0; i < source.FrameCount(); ++i) {
        auto frame = std::make_unique<TGIFFrame>(this);
        TGIFFrame& from = *source.FrameAt(i);
        frame->Assign(&from);
        // The frame's Assign marked the colours as local because the owners differ; with the
        // header shared, the source's flag is right again.
        frame->HasLocalColors = from.HasLocalColors;
        FrameList->Add(std::move(frame));
    }
    // This must follow the loop, where every frame's Assign recomputes the size from the frames
    // alone. A source with a screen 100 wide and one frame 40 wide would otherwise lose its 100.
    logicalWidth_ = source.logicalWidth_;
    logicalHeight_ = source.logicalHeight_;
    SelectedFrame = source.SelectedFrame;
}

void TGIFImage::AssignSingleFrame(TGIFFrame& source) {
    // One of this image's own frames survives the reset, and so does the header
    // it is read with.
    const std::unique_ptr<TFrameList> kept = source.OwnerImage == this ? KeepFrames(*this) : nullptr;
    // The reference is taken before the reset, so the header stays alive even if the image lets go
    // of it. A frame without an owner gives an empty reference, and the fields below are then
    // skipped.
    const TSharedRef<TGIFData> header(source.OwnerImage != nullptr ? source.OwnerImage->SharedData.Get() : nullptr);
    ResetToEmpty();
    if (header) {
        const TGIFData& from = *header;
        TGIFData& to = *SharedData;
        // Unlike AssignImage, which shares the whole header, this copies single fields into the
        // data the image has after its reset.
        to.PixelAspect = from.PixelAspect;
        to.ColorBits = from.ColorBits;
        to.ColorResolution = from.ColorResolution;
        to.GlobalColors = from.GlobalColors;
    }
    FrameList->Add(std::make_unique<TGIFFrame>(this));
    SelectedFrame = FrameCount() - 1;
    FrameAt(SelectedFrame)->Assign(&source);
    if (SignatureVersion == sgNone) SignatureVersion = sg87a;
}

void TGIFImage::Assign(TPersistent* source) {
    if (source == this) return;
    if (source == nullptr) {
        ResetToEmpty();
    } else if (auto* image = dynamic_cast<TGIFImage*>(source)) {
        AssignImage(*image);
    } else if (auto* frame = dynamic_cast<TGIFFrame*>(source)) {
        AssignSingleFrame(*frame);
    } else if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        // The bitmap of one of this image's frames survives the reset.
        const std::unique_ptr<TFrameList> kept = HoldsBitmap(*this, bitmap) ? KeepFrames(*this) : nullptr;
        ResetToEmpty();
        AppendFrame(bitmap);
    } else {
        TGraphic::Assign(source);
        return;
    }
    // Reached by the GIF, bitmap and null cases; assigning an image to itself, or a source left to
    // the base class, returns earlier.
    Changed(this);
}

void TGIFImage::AssignTo(TPersistent* dest) {
    if (auto* image = dynamic_cast<TGIFImage*>(dest)) {
        image->Assign(this);
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(dest)) {
        // A selected frame goes through its own AssignTo, so its key colour reaches a bitmap
        // destination. With a negative selection only the plain picture of frame 0 is passed on.
        if (GetEmpty())
            graphic->Assign(nullptr);
        else if (SelectedFrame >= 0)
            FrameAt(SelectedFrame)->AssignTo(graphic);
        else
            graphic->Assign(CurrentBitmap());
        return;
    }
    TGraphic::AssignTo(dest);
}

}  // namespace zelk
