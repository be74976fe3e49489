// The GIF stream reader: container parsing into the model. Pixels are not decoded
// here; each frame keeps its coded data (frame 0 is decoded once as a check).
#include <algorithm>
#include <cctype>
#include <cstring>

#include "gif/CodecInternal.h"
#include "gif/ZelkGIF.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Errors.h"

namespace zelk {

namespace {

constexpr int kSignatureSize = 3;
constexpr int kScreenDescriptorSize = 7;
constexpr int kImageDescriptorSize = 9;
constexpr uint16_t kMaxLoopRepeats = 30000;

bool AtEnd(TStream& data) { return data.Position() >= data.Size(); }

bool EqualsIgnoringCase(const uint8_t* bytes, const char* text) {
    for (int i = 0; i < kSignatureSize; ++i)
        if (std::tolower(bytes[i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Reads single bytes until a non-zero one; 0 at the end of data.
uint8_t SkipToSeparator(TStream& data) {
    uint8_t byte = 0;
    while (data.Read(&byte, 1) == 1)
        if (byte != 0) return byte;
    return 0;
}

// The next separator; the summary notes a trailer that is really there.
uint8_t NextSeparator(TStream& data, TGIFReadSummary& read) {
    const uint8_t sep = SkipToSeparator(data);
    read.TrailerRead = read.TrailerRead || sep == kTrailer;
    return sep;
}

// After a block: the next separator, with the end of data standing for the trailer.
uint8_t NextSeparatorOrTrailer(TStream& data, TGIFReadSummary& read) {
    const uint8_t sep = NextSeparator(data, read);
    return sep == 0 ? kTrailer : sep;
}

// Data sub-blocks up to the terminator or the end of data. A sub-block cut short
// keeps its announced length; the missing bytes are zero.
std::unique_ptr<TStringList> ReadSubBlocks(TMemoryStream& data) {
    auto list = std::make_unique<TStringList>();
    TSubBlockCursor cursor(data.Memory(), data.Size(), data.Position());
    TSubBlock block;
    while (cursor.Next(block) && !block.IsTerminator()) {
        std::string text(static_cast<size_t>(block.length), '\0');
        std::memcpy(text.data(), block.data, static_cast<size_t>(block.available));
        list->Add(text);
        if (cursor.AtEnd()) break;
    }
    data.SetPosition(cursor.Position());
    return list;
}

std::unique_ptr<TExtension> ReadOneExtension(TMemoryStream& data) {
    auto ext = std::make_unique<TExtension>();
    uint8_t label = 0;
    data.Read(&label, 1);
    // Fixed parts are read at their nominal size whatever their block-size byte says.
    switch (label) {
        case kExtensionLabels[ekGraphicControl]:
            ext->Kind = ekGraphicControl;
            data.Read(ext->Header.data(), kGraphicControlHeaderSize);
            break;
        case kExtensionLabels[ekComment]:
            ext->Kind = ekComment;
            ext->SubBlocks = ReadSubBlocks(data);
            break;
        case kExtensionLabels[ekPlainText]:
            ext->Kind = ekPlainText;
            data.Read(ext->Header.data(), kPlainTextHeaderSize);
            ext->SubBlocks = ReadSubBlocks(data);
            break;
        case kExtensionLabels[ekApplication]:
            ext->Kind = ekApplication;
            data.Read(ext->Header.data(), kApplicationHeaderSize);
            ext->SubBlocks = ReadSubBlocks(data);
            break;
        default:
            throw EInvalidGraphicOperation(Format(SUnrecognizedExtension, label));
    }
    return ext;
}

}  // namespace

// ---- image level ----------------------------------------------------------------

void TGIFImage::LoadFromStream(TStream& stream) { LoadGIFData(stream.Size() - stream.Position(), stream, true); }

void TGIFImage::ReadData(TStream& stream) {
    uint8_t raw[4];
    stream.ReadBuffer(raw, sizeof raw);
    const auto length = static_cast<int32_t>(GetLe32(raw));
    LoadGIFData(length, stream, true);
}

void TGIFImage::LoadGIFData(int64_t count, TStream& stream, bool decodeFirst) {
    ResetToEmpty();
    LastRead = TGIFReadSummary{count > 0 ? count : 0};
    if (count > 0) {
        // Checked before taking memory: a framed length may announce far more than exists.
        if (stream.Size() - stream.Position() < count) throw EReadError(SReadError);
        // Data that already lie whole in memory are parsed where they are (a second
        // copy of a large file costs as much as the parsing); anything else is
        // copied first. Either way the stream ends up after the count bytes.
        auto* memory = dynamic_cast<TMemoryStream*>(&stream);
        const bool inPlace = memory != nullptr && stream.Position() == 0 && count == stream.Size();
        TMemoryStream copy;
        if (!inPlace) {
            copy.SetCapacity(count);
            copy.CopyFrom(stream, count);
            copy.SetPosition(0);
        }
        TMemoryStream& data = inPlace ? *memory : copy;
        try {
            ParseGIFData(data);
        } catch (...) {
            if (inPlace) data.SetPosition(count);
            throw;
        }
        if (inPlace) data.SetPosition(count);
    }
    if (FrameCount() > 0) {
        SelectedFrame = 0;
        if (decodeFirst) DecodeFirstFrame();
    }
    SetPaletteModified(true);
    Changed(this);
}

void TGIFImage::ParseGIFData(TMemoryStream& data) {
    CheckSignature(data);
    uint8_t packed = 0;
    const uint8_t background = ReadLogicalScreen(data, packed);
    ReadGlobalColors(data, packed, background);
    ReadFramesAndExtensions(data);
}

void TGIFImage::DecodeFirstFrame() {
    try {
        FrameAt(0)->FrameBitmap();
    } catch (...) {
        FrameList->Delete(0);
        throw;
    }
}

void TGIFImage::CheckSignature(TStream& stream) {
    SignatureVersion = sgNone;
    uint8_t signature[kSignatureSize] = {0, 0, 0};
    stream.Read(signature, kSignatureSize);
    if (!EqualsIgnoringCase(signature, "GIF")) throw EInvalidGraphicOperation(SUnknownGIFVersion);
    // A short read leaves the previous letters in place, which never match a version.
    stream.Read(signature, kSignatureSize);
    if (EqualsIgnoringCase(signature, kSignatureTexts[sg87a]))
        SignatureVersion = sg87a;
    else if (EqualsIgnoringCase(signature, kSignatureTexts[sg89a]))
        SignatureVersion = sg89a;
    else
        throw EInvalidGraphicOperation(SUnknownGIFVersion);
}

uint8_t TGIFImage::ReadLogicalScreen(TStream& stream, uint8_t& packed) {
    uint8_t d[kScreenDescriptorSize] = {};
    LastRead.ScreenComplete = stream.Read(d, kScreenDescriptorSize) == kScreenDescriptorSize;
    LastRead.ColorsComplete = LastRead.ScreenComplete;
    logicalWidth_ = GetLe16(d);
    logicalHeight_ = GetLe16(d + 2);
    packed = d[4];
    SharedData->PixelAspect = d[6];
    SharedData->ColorBits = static_cast<uint8_t>((packed & kTableSizeMask) + 1);
    SharedData->ColorResolution = static_cast<uint8_t>(((packed >> 4) & 7) + 1);
    return d[5];
}

void TGIFImage::ReadGlobalColors(TStream& stream, uint8_t packed, uint8_t backgroundIndex) {
    if ((packed & kColorTableFlag) == 0) return;
    TGIFColorMap& map = SharedData->GlobalColors;
    map.Count = 1 << SharedData->ColorBits;
    LastRead.ColorsComplete = LastRead.ColorsComplete && stream.Read(map.Entries, 3 * map.Count) == 3 * map.Count;
    if (backgroundIndex < map.Count) ScreenBackground = TripleToColor(map.Entries[backgroundIndex]);
}

std::unique_ptr<TExtensionList> TGIFImage::CollectExtensions(TMemoryStream& data, uint8_t& sep) {
    std::unique_ptr<TExtensionList> result;
    while (sep == kExtensionIntroducer) {
        std::unique_ptr<TExtension> ext = ReadOneExtension(data);
        // A plain text block replaces what came before it since the last image.
        if (ext->Kind == ekPlainText) DisposeExtensionList(result);
        if (ext->Kind == ekPlainText || ext->Kind == ekApplication) {
            if (ext->DescribesLooping()) {
                const std::string& block = (*ext->SubBlocks)[0];
                const int repeats = static_cast<uint8_t>(block[1]) + 256 * static_cast<uint8_t>(block[2]);
                Loops = true;
                LoopRepeats = static_cast<uint16_t>(std::min<int>(repeats, kMaxLoopRepeats));
            }
        } else {
            if (!result) result = std::make_unique<TExtensionList>();
            result->Add(std::move(ext));
        }
        sep = NextSeparatorOrTrailer(data, LastRead);
    }
    return result;
}

void TGIFImage::AddImageComments(const TExtensionList& list) {
    TStringList& comments = SharedData->Comments;
    for (const auto& ext : list) {
        if (!ext || ext->Kind != ekComment) continue;
        if (comments.Count() > 0) comments.Add("\r\n\r\n");
        if (ext->SubBlocks) comments.AddStrings(*ext->SubBlocks);
    }
}

void TGIFImage::ReadFramesAndExtensions(TMemoryStream& data) {
    pendingSeparator_ = NextSeparator(data, LastRead);
    while (ReadNextFrame(data)) {
    }
}

void TGIFImage::StartReading(TMemoryStream& data) {
    ResetToEmpty();
    LastRead = TGIFReadSummary{data.Size() - data.Position()};
    CheckSignature(data);
    uint8_t packed = 0;
    const uint8_t background = ReadLogicalScreen(data, packed);
    ReadGlobalColors(data, packed, background);
    pendingSeparator_ = NextSeparator(data, LastRead);
}

bool TGIFImage::ReadNextFrame(TMemoryStream& data) {
    uint8_t& sep = pendingSeparator_;
    while (sep != 0 && sep != kTrailer && !AtEnd(data)) {
        std::unique_ptr<TExtensionList> list = CollectExtensions(data, sep);
        if (sep == kImageIntroducer) {
            auto frame = std::make_unique<TGIFFrame>(this);
            if (SharedData->GlobalColors.Count > 0)
                frame->Item->ColorBits = BitsForColorCount(static_cast<uint16_t>(SharedData->GlobalColors.Count));
            frame->ExtensionList = std::move(list);
            frame->DataOffset = data.Position() - 1;
            frame->ReadFrame(data);
            FrameList->Add(std::move(frame));
            sep = NextSeparatorOrTrailer(data, LastRead);
            if (sep != kExtensionIntroducer && sep != kImageIntroducer && sep != kTrailer) sep = 0;
            return true;
        } else if (SharedData->Comments.Count() == 0 && list) {
            // Extensions after the last image: their comments are the image's.
            AddImageComments(*list);
        } else if (sep != 0 && sep != kTrailer) {
            throw EInvalidGraphicOperation(SReadError);
        }
    }
    return false;
}

// ---- frame level ----------------------------------------------------------------

struct TGIFFrame::TImageDescriptor {
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t Packed = 0;
};

void TGIFFrame::ReadFrame(TStream& stream) {
    Item->CodeStream = std::make_unique<TMemoryStream>();
    try {
        const TImageDescriptor d = CopyImageBlock(stream, *Item->CodeStream);
        const TDamagePolicy policy = OwnerImage != nullptr ? OwnerImage->DamagePolicy() : CurrentDamagePolicy();
        if (IsDamaged && policy == dpReject) throw EInvalidGraphicOperation(SReadError);
        Item->CodeStream->SetPosition(0);
        const uint16_t width = d.Width != 0 || OwnerImage == nullptr ? d.Width : OwnerImage->StoredLogicalWidth();
        const uint16_t height = d.Height != 0 || OwnerImage == nullptr ? d.Height : OwnerImage->StoredLogicalHeight();
        Placement = TPoint{d.Left, d.Top};
        Item->Extent = TPoint{width, height};
        Item->DescriptorFlags = d.Packed;
        if (!HasLocalColors && OwnerImage != nullptr) Item->Colors = OwnerImage->SharedData->GlobalColors;
        ApplyGraphicControls();
    } catch (...) {
        Item->CodeStream.reset();
        throw;
    }
}

void TGIFFrame::ApplyGraphicControls() {
    DelayMs = 0;
    if (!ExtensionList) return;
    for (const auto& ext : *ExtensionList) {
        if (!ext || ext->Kind != ekGraphicControl) continue;
        const uint8_t packed = ext->Header[1];
        const uint16_t delay = GetLe16(ext->Header.data() + 2);
        const uint8_t index = ext->Header[4];
        if ((packed & kTransparencyFlag) == 0)
            KeyColor = clNone;
        else if (index < Item->Colors.Count)
            KeyColor = TripleToColor(Item->Colors.Entries[index]);
        // The longest delay wins; the key colour and disposal of the last extension.
        DelayMs = static_cast<uint16_t>(std::max<int>(10 * delay, DelayMs));
        Disposal = static_cast<TFrameDisposal>((packed >> 2) & 7);
    }
}

// The sub-blocks up to and with the terminator are measured first and then
// copied in one piece, so the coded data of a large frame are neither grown step
// by step nor copied block by block. A sub-block cut short is left out whole and
// reading goes on at the end of the data; data that end after a whole sub-block
// without a terminator lose nothing.
void TGIFFrame::CopySubBlocks(TMemoryStream& source, uint8_t codeSize, TMemoryStream& dest) {
    const int64_t start = source.Position();
    TSubBlockCursor cursor(source.Memory(), source.Size(), start);
    int64_t end = start;
    TSubBlock block;
    for (;;) {
        if (!cursor.Next(block) || block.Cut()) {
            IsDamaged = true;
            break;
        }
        end = cursor.Position();
        if (block.IsTerminator() || cursor.AtEnd()) break;
    }
    dest.SetCapacity(dest.Size() + 1 + (end - start));
    dest.WriteBuffer(&codeSize, 1);
    dest.WriteBuffer(source.Memory() + start, end - start);
    source.SetPosition(IsDamaged ? source.Size() : end);
}

TGIFFrame::TImageDescriptor TGIFFrame::CopyImageBlock(TStream& source, TMemoryStream& dest) {
    IsDamaged = false;
    uint8_t raw[kImageDescriptorSize];
    source.ReadBuffer(raw, kImageDescriptorSize);
    const TImageDescriptor d{GetLe16(raw), GetLe16(raw + 2), GetLe16(raw + 4), GetLe16(raw + 6), raw[8]};
    IsInterlaced = (d.Packed & kInterlaceFlag) != 0;
    if ((d.Packed & kColorTableFlag) != 0) {
        Item->ColorBits = static_cast<uint8_t>((d.Packed & kTableSizeMask) + 1);
        HasLocalColors = true;
        Item->Colors.Count = 1 << Item->ColorBits;
        source.ReadBuffer(Item->Colors.Entries, 3 * Item->Colors.Count);
    } else {
        HasLocalColors = false;
        Item->Colors = TGIFColorMap{};
    }
    uint8_t codeSize = 0;
    source.ReadBuffer(&codeSize, 1);
    if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) {
        CopySubBlocks(*memory, codeSize, dest);
        return d;
    }
    // Any other stream: its rest in memory, walked the same way.
    const int64_t start = source.Position();
    TMemoryStream rest;
    if (source.Size() > start) rest.CopyFrom(source, source.Size() - start);
    rest.SetPosition(0);
    CopySubBlocks(rest, codeSize, dest);
    source.SetPosition(start + rest.Position());
    return d;
}

}  // namespace zelk
