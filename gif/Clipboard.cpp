// Clipboard exchange of GIF images.
//
// A copied image travels in several forms at once, so that this program gets the
// whole animation back and any other program finds something it can paste:
//   - "GIF Image": the framed GIF data (32-bit little-endian length, then the bytes),
//     the same form property streaming uses;
//   - "image/gif": the same GIF bytes without the length, the name other desktop
//     programs ask for when they want an animation;
//   - the bitmap of frame 0, the picture every program can take.
// Pasting prefers the framed data, then the plain GIF bytes, and falls back to the
// bitmap. The clipboard is reached through the platform's interface, which the
// window system fills with the desktop's clipboard.
#include <cstdint>
#include <new>

#include "gif/ZelkGIF.h"
#include "platform/base/ByteOrder.h"

namespace zelk {
namespace {

constexpr const char* kPlainGIFFormatName = "image/gif";
constexpr int kFrameLengthSize = 4;

TClipboardFormat PlainGIFClipFormat() {
    static const TClipboardFormat format = RegisterClipboardFormat(kPlainGIFFormatName);
    return format;
}

TMemoryStream StreamOf(const TClipboardData& block) {
    TMemoryStream stream;
    stream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    stream.SetPosition(0);
    return stream;
}

// Frames read from GIF data have coded data; a frame assigned from a bitmap gets
// them only when the image is written. Without them the GIF data cannot be made
// without changing the image, so the clipboard then gets the bitmap only.
bool EveryFrameCoded(const TGIFImage& image) {
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TGIFItem& item = *image.FrameAt(i)->Item;
        if (!item.CodeStream || item.CodeStream->Size() == 0) return false;
    }
    return true;
}

// Puts count bytes on the clipboard as one format. A block that cannot be had is
// no error: the clipboard then offers the other forms only.
bool PutBlock(TClipboard& clipboard, TClipboardFormat format, const uint8_t* bytes, int64_t count) {
    TClipboardData block;
    try {
        block.assign(bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    clipboard.SetData(format, block);
    return true;
}

// The framed data read as far as their length says; bytes beyond it are ignored
// (clipboards may hand back a block larger than what was put there).
void LoadFramedData(TGIFImage& image, const TClipboardData& block) {
    TMemoryStream stream = StreamOf(block);
    uint8_t length[kFrameLengthSize];
    stream.ReadBuffer(length, sizeof length);
    // Frame 0's picture may come from the clipboard's bitmap: no decoding here.
    image.LoadGIFData(static_cast<int32_t>(GetLe32(length)), stream, false);
}

}  // namespace

void TGIFImage::LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette) {
    TClipboard& clipboard = Clipboard();
    if (clipboard.HasFormat(GIFClipFormat)) {
        LoadFramedData(*this, clipboard.GetData(GIFClipFormat));
        if (FrameCount() > 0 && clipboard.HasFormat(CF_BITMAP)) {
            TGIFFrame& first = *FrameAt(0);
            first.ResetBitmap();
            first.RenderedBitmap->LoadFromClipboardFormat(CF_BITMAP, clipboard.GetData(CF_BITMAP), palette);
        }
        return;
    }
    if (clipboard.HasFormat(PlainGIFClipFormat())) {
        // Another program's GIF: checked like a file, frame 0 decoded at once.
        TMemoryStream stream = StreamOf(clipboard.GetData(PlainGIFClipFormat()));
        LoadFromStream(stream);
        return;
    }
    TBitmap bitmap;
    bitmap.LoadFromClipboardFormat(format, data, palette);
    Assign(&bitmap);
}

void TGIFImage::SaveToClipboardFormat(TClipboardFormat& format, TClipboardData& data, HPALETTE& palette) {
    if (FrameCount() == 0) return;
    FrameAt(0)->FrameBitmap()->SaveToClipboardFormat(format, data, palette);
    if (!EveryFrameCoded(*this)) return;

    TMemoryStream framed;
    SaveGIFData(framed, true);
    TClipboard& clipboard = Clipboard();
    if (!PutBlock(clipboard, GIFClipFormat, framed.Memory(), framed.Size())) return;
    PutBlock(clipboard, PlainGIFClipFormat(), framed.Memory() + kFrameLengthSize, framed.Size() - kFrameLengthSize);
}

}  // namespace zelk
