// Encoding frames that exist only as bitmaps, bringing graphic control extensions
// in line before writing, and the gray conversion.
#include <algorithm>
#include <cstring>

#include "colour/ZelkGraph.h"
#include "gif/ZelkGIF.h"
#include "platform/base/BmpFormat.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Errors.h"

namespace zelk {

namespace {

// Makes frames ready for writing and turns them gray. PrepareFrames encodes each frame that lacks
// coded data, passing its bitmap through a BMP image in memory, and then brings its extensions in
// line. That order matters, because the key colour's index is looked up in the colour table that
// encoding fills. Gray conversion changes just the colour table where coded data and a table
// exist; otherwise it replaces the picture and leaves the encoding to PrepareFrames unless forced.
constexpr size_t kInfoHeaderOffset = kBmpFileHeaderSize;
constexpr size_t kColorTableOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;
constexpr uint8_t kGraphicControlBlockSize = 4;
// Bits 2 to 4 of the flags byte, where the disposal value sits after a shift by 2.
constexpr uint8_t kDisposalMask = 0x1C;

// The smallest depth from 1 to 8 whose table holds count colours: 5 gives 3, 16 gives 4, and 0 or
// 1 still gives 1.
uint8_t TableBits(int32_t count) {
    uint8_t bits = 1;
    while (bits < 8 && (1 << bits) < count) ++bits;
    return bits;
}

[[noreturn]] void EncodingError() { throw EInvalidGraphicOperation(SEncodingError); }

}  // namespace

// The map is cleared first, so entries past count keep no old colours. The caller must supply as
// many quads as the clamped count.
void FillColorsFromQuads(TGIFColorMap& map, const TRGBQuad* quads, int count) {
    map = TGIFColorMap{};
    map.Count = std::clamp(count, 0, 256);
    for (int i = 0; i < map.Count; ++i) {
        map.Entries[i][0] = quads[i].rgbRed;
        map.Entries[i][1] = quads[i].rgbGreen;
        map.Entries[i][2] = quads[i].rgbBlue;
    }
}

// Replaces the frame's coded data, colours and extent with those of an uncompressed-layout BMP
// image. Every check on the headers comes before the first change, so a rejected stream leaves the
// frame as it was.
void TGIFFrame::EncodeFromBMPStream(TMemoryStream& stream) {
    stream.SetPosition(0);
    const auto size = static_cast<size_t>(stream.Size());
    const uint8_t* memory = stream.Memory();
    if (size < kColorTableOffset) EncodingError();
    // Byte 10 of a BMP file holds the offset of the pixels, which need not follow the colour table
    // directly.
    const uint32_t offBits = GetLe32(memory + 10);
    const BITMAPINFOHEADER info = GetInfoHeader(memory + kInfoHeaderOffset);

    int colorCount = 0;
    // The full table for the depth is required, whatever the header says about colours used: 8
    // bits need 54 + 256 * 4 = 1078 bytes before any pixels.
    switch (info.biBitCount) {
        case 1: colorCount = 2; break;
        case 4: colorCount = 16; break;
        case 8: colorCount = 256; break;
        default: EncodingError();
    }
    // The image must lie inside the stream and fit the 16-bit fields of a frame.
    const size_t rows = ScanLineBytes(std::max(info.biWidth, 0), info.biBitCount) * static_cast<size_t>(std::max(info.biHeight, 0));
    // The order of the tests matters: offBits > size comes before size - offBits, which is
    // unsigned and would wrap. Negative sizes were taken as 0 for the row count and are refused
    // here, top-down images with their negative height included.
    if (info.biWidth < 0 || info.biHeight < 0 || info.biWidth > 0xFFFF || info.biHeight > 0xFFFF ||
        kColorTableOffset + static_cast<size_t>(colorCount) * sizeof(TRGBQuad) > size || offBits > size ||
        rows > size - offBits)
        EncodingError();

    // Coded data shared with another frame are never changed in place.
    if (Item->RefCount() > 1) Item.Reset(new TGIFItem);

    IsInterlaced = false;
    std::vector<TRGBQuad> quads(static_cast<size_t>(colorCount));
    std::memcpy(quads.data(), memory + kColorTableOffset, quads.size() * sizeof(TRGBQuad));
    FillColorsFromQuads(Item->Colors, quads.data(), colorCount);
    if (Item->CodeStream)
        Item->CodeStream->SetSize(0);
    else
        Item->CodeStream = std::make_unique<TMemoryStream>();

    // On an abort the partly written stream must not stay, since PrepareFrames takes any non-empty
    // stream for finished coded data.
    try {
        EncodeLZW(*Item->CodeStream, info, false, OwnerImage != nullptr ? OwnerImage->CodecProgress() : nullptr,
                  memory + offBits);
    } catch (const EAbort&) {
        ResetItem();
        throw;
    }

    Item->ColorBits = TableBits(Item->Colors.Count);
    if (OwnerImage != nullptr) {
        TGIFData& data = *OwnerImage->SharedData;
        // The first table encoded in an image without global colours becomes the global one, and
        // that frame needs no local table. Later frames keep theirs local, even when the colours
        // are equal.
        if (data.GlobalColors.Count == 0) {
            data.GlobalColors = Item->Colors;
            data.ColorBits = Item->ColorBits;
            HasLocalColors = false;
        } else {
            HasLocalColors = true;
        }
    } else {
        HasLocalColors = true;
    }
    Item->Extent = TPoint{info.biWidth, info.biHeight};
    if (OwnerImage != nullptr) {
        // The stored screen only grows here: a frame 30 wide at X 10 raises a width of 32 to 40
        // but leaves 64 alone.
        const int right = info.biWidth + Placement.X;
        const int bottom = info.biHeight + Placement.Y;
        OwnerImage->SetLogicalWidth(static_cast<uint16_t>(std::max<int>(OwnerImage->StoredLogicalWidth(), right)));
        OwnerImage->SetLogicalHeight(static_cast<uint16_t>(std::max<int>(OwnerImage->StoredLogicalHeight(), bottom)));
    }
}

void TGIFFrame::EncodeFromBitmap() {
    if (!RenderedBitmap || RenderedBitmap->Empty()) throw EInvalidGraphicOperation(SNoGIFDataToWrite);
    std::unique_ptr<TMemoryStream> stream;
    const TPixelFormat format = RenderedBitmap->PixelFormat();
    if (format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit || format == TPixelFormat::pf8bit) {
        stream = std::make_unique<TMemoryStream>();
    } else {
        // A frame already marked gray is reduced to gray again. If gray is the default reduction,
        // the frame is marked below, and ConvertFrameToGray then has nothing left to do.
        const TColorReduction method = IsGray ? TColorReduction::rdGray : DefaultColorReduction;
        stream = ConvertBitmapFormat(*RenderedBitmap, TPixelFormat::pf8bit, method);
        if (method == TColorReduction::rdGray) IsGray = true;
    }
    // The stream is still empty when the bitmap already had 1, 4 or 8 bits; a reduced bitmap has
    // its BMP image in it.
    if (stream->Size() == 0) RenderedBitmap->SaveToStream(*stream);
    EncodeFromBMPStream(*stream);
}

void TGIFFrame::SyncExtensions() {
    TExtension* control = LastExtensionOfKind(ExtensionList.get(), ekGraphicControl);
    // A frame with no delay, key colour or disposal gets no new control block, but an existing
    // block is still updated below.
    if (control == nullptr && (DelayMs > 0 || KeyColor != clNone || Disposal != 0)) {
        auto made = std::make_unique<TExtension>();
        made->Kind = ekGraphicControl;
        made->Header[0] = kGraphicControlBlockSize;
        // The plain pointer is taken before the move; the extension itself stays in place, owned
        // by the list.
        control = made.get();
        if (!ExtensionList) ExtensionList = std::make_unique<TExtensionList>();
        ExtensionList->Add(std::move(made));
    }
    if (control != nullptr) {
        uint8_t* header = control->Header.data();
        // The block counts in hundredths of a second, so 125 ms is stored as 12 and the rest is
        // dropped.
        const uint16_t delay = static_cast<uint16_t>(DelayMs / 10);
        PutLe16(header + 2, delay);
        // A key colour missing from the table gives a negative index: the transparency flag is
        // cleared and the index byte stays as it was.
        const int32_t key = IndexOfColor(Item->Colors, KeyColor);
        if (key >= 0) {
            header[4] = static_cast<uint8_t>(key);
            header[1] |= kTransparencyFlag;
        } else {
            header[1] &= static_cast<uint8_t>(~kTransparencyFlag);
        }
        // Only the disposal bits are replaced; a Disposal of 2 puts 8 into the byte, beside the
        // transparency flag just set.
        header[1] = static_cast<uint8_t>((header[1] & ~kDisposalMask) | ((Disposal & 7) << 2));
    }
    if (ExtensionList) {
        // Going backwards keeps the indices still to be visited valid when an entry is deleted.
        for (int i = ExtensionList->Count() - 1; i >= 0; --i) {
            const TExtension* ext = (*ExtensionList)[i].get();
            if (ext != nullptr && ext->Kind == ekComment && (!ext->SubBlocks || ext->SubBlocks->Count() == 0))
                ExtensionList->Delete(i);
        }
        // Extension blocks such as these belong to GIF89a, so one left in the list is enough to
        // raise the version.
        if (ExtensionList->Count() > 0 && OwnerImage != nullptr) OwnerImage->SignatureVersion = sg89a;
    }
}

void TGIFImage::PrepareFrames() {
    for (int i = 0; i < FrameCount(); ++i) {
        TGIFFrame& frame = *FrameAt(i);
        TMemoryStream* code = frame.Item->CodeStream.get();
        if (code == nullptr || code->Size() == 0) {
            frame.Item->CodeStream.reset();
            // A frame with neither coded data nor a picture raises SNoGIFDataToWrite here, which
            // ends the loop; frames before it stay encoded.
            frame.EncodeFromBitmap();
        }
        frame.SyncExtensions();
    }
}

void TGIFFrame::ConvertFrameToGray(bool force) {
    if (IsGray) return;
    if (!RenderedBitmap && !Item->CodeStream) return;

    if (Item->CodeStream && Item->Colors.Count > 0) {
        // Through the colour table: the coded data stay as they are.
        RenderedBitmap.reset();
        // The index must be found before the table turns gray, when the old key colour may no
        // longer be in it. The same entry then supplies the gray key colour.
        const int32_t key = IndexOfColor(Item->Colors, KeyColor);
        GrayColorMap(Item->Colors);
        KeyColor = key < 0 ? clNone : TripleToColor(Item->Colors.Entries[key]);
        IsGray = true;
        // An abort does not undo the conversion: the table is already gray, and FrameBitmap leaves
        // an empty bitmap, so the next call decodes again.
        try {
            FrameBitmap();
        } catch (const EAbort&) {
        }
        return;
    }

    // Through the bitmap: the frame keeps an 8-bit gray picture.
    std::unique_ptr<TMemoryStream> gray = ConvertBitmapFormat(*FrameBitmap(), TPixelFormat::pf8bit, TColorReduction::rdGray);
    // The old item was needed until now, since FrameBitmap may have had to decode it. Frames
    // sharing it keep their colours, and without force the new item stays empty until
    // PrepareFrames encodes the gray picture.
    Item.Reset(new TGIFItem);
    if (force) EncodeFromBMPStream(*gray);
    IsGray = true;
    if (KeyColor != clNone) KeyColor = GrayOfColor(KeyColor);
    // Loading reads from the current position, so the stream is rewound whether or not it was
    // encoded.
    gray->SetPosition(0);
    if (!RenderedBitmap) ResetBitmap();
    RenderedBitmap->LoadFromStream(*gray);
}

void TGIFImage::ConvertToGray(bool force) {
    if (FrameCount() == 0) throw EInvalidGraphicOperation(SNoGIFDataToWrite);
    for (int i = 0; i < FrameCount(); ++i) FrameAt(i)->ConvertFrameToGray(force);
    if (ScreenBackground != clNone) {
        TGIFColorMap& global = SharedData->GlobalColors;
        if (global.Count <= 0) {
            ScreenBackground = GrayOfColor(ScreenBackground);
        } else {
            // As with a frame's key colour, the entry is found before the table changes. A
            // background that is not in the table is turned gray by itself.
            const int32_t key = IndexOfColor(global, ScreenBackground);
            GrayColorMap(global);
            ScreenBackground = key >= 0 ? TripleToColor(global.Entries[key]) : GrayOfColor(ScreenBackground);
        }
    }
    SetPaletteModified(true);
    Changed(this);
}

}  // namespace zelk
