// The GIF stream writer. Everything is composed in memory first, so a failure
// (no frames, a bad colour table, a frame that cannot be encoded) leaves the
// destination untouched.
#include <algorithm>
#include <cstring>

#include "gif/ZelkGIF.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Errors.h"

namespace zelk {

namespace {

constexpr size_t kMaxSubBlock = 255;
constexpr const char kLoopIdentifier[] = "NETSCAPE2.0";
constexpr uint8_t kLoopSubBlockSize = 3;
constexpr uint8_t kLoopSubBlockId = 1;

void PutByte(TStream& out, uint8_t value) { out.WriteBuffer(&value, 1); }

void PutWord(TStream& out, uint16_t value) {
    uint8_t bytes[2];
    PutLe16(bytes, value);
    out.WriteBuffer(bytes, 2);
}

// The smallest b >= 1 with 2^b >= count: the size field of a table of count entries.
uint8_t TableBits(int32_t count) {
    uint8_t bits = 1;
    while (bits < 8 && (1 << bits) < count) ++bits;
    return bits;
}

// Writes entries 0..count-1 and, when count falls short of 2^bits, black entries up
// to the size the descriptor announces, so a reader always finds the whole table.
void PutColorTable(TStream& out, const TGIFColorMap& map, int32_t count, uint8_t bits) {
    const int32_t written = std::clamp(count, 0, 256);
    out.WriteBuffer(map.Entries, int64_t{written} * 3);
    const int32_t padding = (1 << bits) - written;
    if (padding > 0) {
        const std::vector<uint8_t> black(static_cast<size_t>(padding) * 3, 0);
        out.WriteBuffer(black.data(), static_cast<int64_t>(black.size()));
    }
}

}  // namespace

// Each string becomes one sub-block of at most 255 bytes (longer strings are cut,
// empty ones write nothing), then the terminator.
void PutSubBlocks(TStream& out, const TStrings* lines) {
    if (lines != nullptr) {
        for (const std::string& line : *lines) {
            const size_t length = std::min(line.size(), kMaxSubBlock);
            if (length == 0) continue;
            PutByte(out, static_cast<uint8_t>(length));
            out.WriteBuffer(line.data(), static_cast<int64_t>(length));
        }
    }
    PutByte(out, 0);
}

void TGIFImage::PutSignature(TStream& out) {
    out.WriteBuffer("GIF", 3);
    const char* version = kSignatureTexts[SignatureVersion <= sg89a ? SignatureVersion : sgNone];
    uint8_t text[3] = {0, 0, 0};
    std::memcpy(text, version, std::strlen(version));
    out.WriteBuffer(text, 3);
}

void TGIFImage::PutLogicalScreen(TStream& out) {
    FitLogicalScreen();
    // A frame without columns or rows is written with that size 0, and a reader
    // takes a 0 in a descriptor for the screen's size: only a screen that is 0 in
    // the same direction (as the file such a frame was read from had it) brings the
    // frame back as it was, instead of as a screen-sized frame with no data for it.
    for (const auto& frame : *FrameList) {
        if (!frame) continue;
        if (frame->Item->Extent.X == 0) logicalWidth_ = 0;
        if (frame->Item->Extent.Y == 0) logicalHeight_ = 0;
    }
    const TGIFData& data = *SharedData;
    const int32_t count = data.GlobalColors.Count;
    uint8_t packed = 0;
    uint8_t background = 0;
    if (count > 0) {
        // The size field comes from the table that follows: the stored ColorBits
        // equals it for every table read or encoded, and a stale value would make
        // the file unreadable.
        const uint8_t tableBits = BitsForColorCount(static_cast<uint16_t>(std::min(count, 0xFFFF)));
        packed = static_cast<uint8_t>(kColorTableFlag | ((tableBits - 1) << 4) | (tableBits - 1));
        background = static_cast<uint8_t>(std::max(0, IndexOfColor(data.GlobalColors, ScreenBackground)));
    }
    PutWord(out, logicalWidth_);
    PutWord(out, logicalHeight_);
    PutByte(out, packed);
    PutByte(out, background);
    PutByte(out, data.PixelAspect);
    if (count > 0) PutColorTable(out, data.GlobalColors, count, BitsForColorCount(static_cast<uint16_t>(count)));
}

void TGIFImage::PutLoopExtension(TStream& out) {
    PutByte(out, kExtensionIntroducer);
    PutByte(out, kExtensionLabels[ekApplication]);
    PutByte(out, static_cast<uint8_t>(sizeof kLoopIdentifier - 1));
    out.WriteBuffer(kLoopIdentifier, sizeof kLoopIdentifier - 1);
    PutByte(out, kLoopSubBlockSize);
    PutByte(out, kLoopSubBlockId);
    PutWord(out, LoopRepeats);
    PutByte(out, 0);
}

void TGIFFrame::PutExtensions(TStream& out) const {
    for (const auto& ext : *ExtensionList) {
        if (!ext) continue;
        PutByte(out, kExtensionIntroducer);
        PutByte(out, kExtensionLabels[ext->Kind & 3]);
        switch (ext->Kind) {
            case ekGraphicControl:
                out.WriteBuffer(ext->Header.data(), kGraphicControlHeaderSize);
                break;
            case ekPlainText:
                out.WriteBuffer(ext->Header.data(), kPlainTextHeaderSize);
                PutSubBlocks(out, ext->SubBlocks.get());
                break;
            case ekApplication:
                out.WriteBuffer(ext->Header.data(), kApplicationHeaderSize);
                PutSubBlocks(out, ext->SubBlocks.get());
                break;
            case ekComment:
                PutSubBlocks(out, ext->SubBlocks.get());
                break;
        }
    }
}

void TGIFFrame::PutImageDescriptor(TStream& out) {
    uint8_t packed = 0;
    if (HasLocalColors) {
        Item->ColorBits = TableBits(Item->Colors.Count);
        packed = static_cast<uint8_t>(kColorTableFlag | (Item->ColorBits - 1));
    }
    if (IsInterlaced) packed |= kInterlaceFlag;
    PutWord(out, static_cast<uint16_t>(Placement.X));
    PutWord(out, static_cast<uint16_t>(Placement.Y));
    PutWord(out, static_cast<uint16_t>(Item->Extent.X));
    PutWord(out, static_cast<uint16_t>(Item->Extent.Y));
    PutByte(out, packed);
}

void TGIFFrame::PutLocalColors(TStream& out) {
    if (HasLocalColors) PutColorTable(out, Item->Colors, Item->Colors.Count, Item->ColorBits);
}

void TGIFFrame::PutImageData(TStream& out) {
    TMemoryStream* code = Item->CodeStream.get();
    if (code == nullptr) throw EInvalidGraphicOperation(SNoGIFDataToWrite);
    out.WriteBuffer(code->Memory(), code->Size());
}

void TGIFImage::SaveGIFData(TStream& stream, bool framed) {
    if (FrameCount() == 0) throw EInvalidGraphicOperation(SNoGIFDataToWrite);
    PrepareFrames();

    TMemoryStream buffer;
    const TStrings& comments = SharedData->Comments;
    if (comments.Count() > 0) SignatureVersion = sg89a;
    PutSignature(buffer);
    PutLogicalScreen(buffer);
    if (Loops && FrameCount() > 1) PutLoopExtension(buffer);
    for (int i = 0; i < FrameCount(); ++i) {
        TGIFFrame& frame = *FrameAt(i);
        if (frame.ExtensionList) frame.PutExtensions(buffer);
        PutByte(buffer, kImageIntroducer);
        frame.PutImageDescriptor(buffer);
        frame.PutLocalColors(buffer);
        frame.PutImageData(buffer);
    }
    if (comments.Count() > 0) {
        PutByte(buffer, kExtensionIntroducer);
        PutByte(buffer, kExtensionLabels[ekComment]);
        PutSubBlocks(buffer, &comments);
    }
    PutByte(buffer, kTrailer);

    // A destination that takes fewer bytes is an error, not a silent short file.
    const int64_t size = buffer.Size();
    if (framed) {
        uint8_t length[4];
        PutLe32(length, static_cast<uint32_t>(size));
        stream.WriteBuffer(length, 4);
    }
    stream.WriteBuffer(buffer.Memory(), size);
}

void TGIFImage::SaveToStream(TStream& stream) { SaveGIFData(stream, false); }

void TGIFImage::WriteData(TStream& stream) { SaveGIFData(stream, true); }

}  // namespace zelk
