// The in-memory model: colour helpers, extensions, frames and images.
#include <algorithm>
#include <cstring>

#include "gif/ZelkGIF.h"
#include "platform/base/Errors.h"

namespace zelk {

// ---- colour helpers -----------------------------------------------------------

uint8_t BitsForColorCount(uint16_t count) {
    // Only the powers of two from 2 to 256 match: 16 gives 4 and 256 gives 8. A count of 0, 1 or 5
    // runs out of the loop and throws.
    for (uint8_t bits = 1; bits <= 8; ++bits)
        if (count == (1u << bits)) return bits;
    throw EInvalidGraphicOperation(SWrongColorCount);
}

TColor TripleToColor(const uint8_t entry[3]) { return RGB(entry[0], entry[1], entry[2]); }

namespace {

// The weights add up to 256, so a gray colour maps to itself.
uint8_t GrayLevel(uint8_t r, uint8_t g, uint8_t b) { return static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8); }

// How many entries the whole-table helpers cover.
int CoveredEntries(int32_t count) {
    // A count of 0, below 0 or from 256 up selects the whole table, so a map with no count set is
    // still covered in full; a count of 16 gives 16.
    if (count <= 0 || count >= 256) return 256;
    return count;
}

}  // namespace

// The weighted sum is cut, not rounded: pure red gives 77 * 255 = 19635, and 19635 >> 8 = 76.
TColor GrayOfColor(TColor color) {
    const auto c = static_cast<uint32_t>(color);
    const uint8_t y = GrayLevel(GetRValue(c), GetGValue(c), GetBValue(c));
    return RGB(y, y, y);
}

void GrayColorMap(TGIFColorMap& map) {
    const int covered = CoveredEntries(map.Count);
    for (int i = 0; i < covered; ++i) {
        uint8_t* e = map.Entries[i];
        const uint8_t y = GrayLevel(e[0], e[1], e[2]);
        e[0] = e[1] = e[2] = y;
    }
}

// With duplicate colours the lowest index wins. Clamping the count keeps the scan inside the 256
// entries.
int32_t IndexOfColor(const TGIFColorMap& map, TColor color) {
    // Tested before ColorToRGB, so "no colour" can never be matched against a real entry.
    if (color == clNone) return -1;
    const TColor rgb = ColorToRGB(color);
    const int count = std::clamp(map.Count, 0, 256);
    for (int i = 0; i < count; ++i)
        if (TripleToColor(map.Entries[i]) == rgb) return i;
    return -1;
}

// ---- extensions -------------------------------------------------------------

void TExtension::Assign(TPersistent* source) {
    auto* other = dynamic_cast<TExtension*>(source);
    // A null source ends up here too, since the cast gives null for it; the base class decides
    // what happens.
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this) return;
    Kind = other->Kind;
    Header = other->Header;
    if (other->SubBlocks) {
        if (!SubBlocks) SubBlocks = std::make_unique<TStringList>();
        // The lines are copied into a list this extension owns, so the two extensions never share
        // one.
        SubBlocks->Assign(other->SubBlocks.get());
    }
}

namespace {
constexpr size_t kLoopIdentifierSize = 11;
constexpr const char* kLoopIdentifiers[] = {"NETSCAPE2.0", "ANIMEXTS1.0"};
constexpr uint8_t kLoopSubBlockId = 1;
}  // namespace

bool IsLoopApplication(const uint8_t* identifier, size_t compared, const uint8_t* data, size_t dataSize) {
    // The identifiers hold 11 characters, so a longer comparison must be refused before memcmp
    // reads past them.
    if (compared > kLoopIdentifierSize) return false;
    const bool known = std::any_of(std::begin(kLoopIdentifiers), std::end(kLoopIdentifiers),
                                   [&](const char* id) { return std::memcmp(identifier, id, compared) == 0; });
    // Three bytes are the sub-block id and a two-byte repeat count. CollectExtensions reads bytes
    // 1 and 2 without a length check of its own and relies on this one.
    return known && dataSize >= 3 && data[0] == kLoopSubBlockId;
}

bool TExtension::DescribesLooping() const {
    if (Kind != ekApplication || !SubBlocks || SubBlocks->Count() == 0) return false;
    // The block-size byte says how much of identifier + authentication code to compare.
    const std::string& first = (*SubBlocks)[0];
    return IsLoopApplication(Header.data() + 1, Header[0], reinterpret_cast<const uint8_t*>(first.data()), first.size());
}

// Leaves the pointer null, which callers take as "no extensions"; CollectExtensions then makes a
// new list when the next extension needs one.
void DisposeExtensionList(std::unique_ptr<TExtensionList>& list) {
    if (!list) return;
    while (list->Count() > 0) list->Delete(0);
    list.reset();
}

// Searching from the back makes the latest extension win. The result still belongs to the list and
// dies with its entry.
TExtension* LastExtensionOfKind(const TExtensionList* list, TExtensionKind kind) {
    if (list == nullptr) return nullptr;
    for (int i = list->Count() - 1; i >= 0; --i) {
        TExtension* ext = (*list)[i].get();
        if (ext != nullptr && ext->Kind == kind) return ext;
    }
    return nullptr;
}

// ---- frames -------------------------------------------------------------------

TGIFFrame::TGIFFrame(TGIFImage* owner) : OwnerImage(owner) { ResetItem(); }

TGIFFrame::~TGIFFrame() {
    RenderedBitmap.reset();
    DisposeExtensionList(ExtensionList);
    Item.Reset(nullptr);
}

// Puts the frame's own fields back to their defaults around a new item; the rendered bitmap, the
// extensions and the owner stay as they are.
void TGIFFrame::ResetItem() {
    Item.Reset(new TGIFItem);
    IsGray = false;
    IsDamaged = false;
    KeyColor = clNone;
    Placement = TPoint{0, 0};
    IsInterlaced = false;
    HasLocalColors = false;
    DelayMs = 0;
    Disposal = 0;
}

// Leaves an empty bitmap, not a null pointer. GetEmpty counts its mere presence as content, while
// HoldsCodedIndices also asks whether it is empty.
void TGIFFrame::ResetBitmap() { RenderedBitmap = std::make_unique<TBitmap>(); }

int TGIFFrame::TransparentIndex() const {
    if (KeyColor == clNone) return -1;
    int index = -1;
    // The extensions in order, as ApplyGraphicControls reads them: the last one that
    // sets a key colour the table holds is the one KeyColor came from.
    if (ExtensionList)
        for (const auto& ext : *ExtensionList)
            if (ext && ext->Kind == ekGraphicControl && (ext->Header[1] & kTransparencyFlag) != 0 &&
                ext->Header[4] < Item->Colors.Count)
                index = ext->Header[4];
    // The index from the extension is preferred because a table may repeat a colour: with entries
    // 3 and 7 alike and 7 named, a search by colour would give 3. If KeyColor no longer equals
    // that entry, the search decides after all.
    if (index >= 0 && TripleToColor(Item->Colors.Entries[index]) == ColorToRGB(KeyColor)) return index;
    return IndexOfColor(Item->Colors, KeyColor);
}

// True while the coded data can still stand for the picture: they exist, and no bitmap of more
// than 8 bits per pixel has been rendered in their place.
bool TGIFFrame::HoldsCodedIndices() const {
    TMemoryStream* code = Item->CodeStream.get();
    if (code == nullptr || code->Size() == 0) return false;
    return !RenderedBitmap || RenderedBitmap->Empty() || RenderedBitmap->BitCount() <= 8;
}

// Without create the result may be null in two cases: there is no comment extension, or the last
// one has no lines. With create both are filled in, so the result is never null.
TStrings* TGIFFrame::FindCommentLines(bool create) {
    TExtension* ext = LastExtensionOfKind(ExtensionList.get(), ekComment);
    if (ext == nullptr) {
        if (!create) return nullptr;
        auto made = std::make_unique<TExtension>();
        made->Kind = ekComment;
        // The raw pointer is taken before the move and stays valid after it, as only the ownership
        // passes to the list.
        ext = made.get();
        if (!ExtensionList) ExtensionList = std::make_unique<TExtensionList>();
        ExtensionList->Add(std::move(made));
    }
    if (!ext->SubBlocks && create) ext->SubBlocks = std::make_unique<TStringList>();
    return ext->SubBlocks.get();
}

void TGIFFrame::SetCommentLines(const TStrings& lines) {
    TStrings* target = FindCommentLines(true);
    // The caller may pass the very list FindCommentLines returned, which must not be assigned to
    // itself. The cast is there because Assign takes a non-const pointer.
    if (target != &lines) target->Assign(const_cast<TStrings*>(&lines));
}

// ---- images -------------------------------------------------------------------

TGIFImage::TGIFImage() {
    // Has to come first: it creates the shared data and the frame list, which GetTransparent uses
    // without a null check.
    ResetToEmpty();
    SetTransparent(true);
}

TGIFImage::~TGIFImage() {
    // Cleared first, so nothing done during the teardown can call a handler on a half-destroyed
    // image.
    OnChange = nullptr;
    SharedData.Reset(nullptr);
    FreeFrames();
    FrameList.reset();
}

// Loading starts here, so nothing of the previous picture survives, even when the new data turn
// out to be unreadable. The frame list object is kept and only emptied.
void TGIFImage::ResetToEmpty() {
    SharedData.Reset(new TGIFData);
    if (!FrameList) FrameList = std::make_unique<TFrameList>();
    FreeFrames();
    Damaged = false;
    SelectedFrame = -1;
    ScreenBackground = clNone;
    LoopRepeats = 1;
    Loops = false;
    SignatureVersion = sgNone;
}

void TGIFImage::FreeFrames() {
    if (!FrameList) return;
    // From the back: deleting from the front moves every later entry each time,
    // which made freeing 100,000 frames take seconds.
    while (FrameList->Count() > 0) FrameList->Delete(FrameList->Count() - 1);
}

// Only the selected frame is judged, or frame 0 when the selection is -1. A rendered bitmap or at
// least one byte of coded data makes the image non-empty.
bool TGIFImage::GetEmpty() {
    if (FrameCount() == 0) return true;
    TGIFFrame* frame = FrameAt(std::max(SelectedFrame, 0));
    if (frame->RenderedBitmap) return false;
    if (!frame->Item->CodeStream) return true;
    return frame->Item->CodeStream->Size() == 0;
}

// Compares identity, not content: loading the same data into two images gives each its own
// TGIFData, so they are unequal.
bool TGIFImage::Equals(TGraphic* graphic) {
    auto* other = dynamic_cast<TGIFImage*>(graphic);
    return other != nullptr && other->SharedData.Get() == SharedData.Get();
}

// Needs both the flag of the base class and at least one frame with a key colour, so an image
// flagged transparent but without key colours reports false.
bool TGIFImage::GetTransparent() {
    if (!TGraphic::GetTransparent()) return false;
    return std::any_of(FrameList->begin(), FrameList->end(),
                       [](const std::unique_ptr<TGIFFrame>& f) { return f && f->KeyColor != clNone; });
}

void TGIFImage::SetWidthImpl(int) { throw EInvalidGraphicOperation(SCannotChangeSize); }
void TGIFImage::SetHeightImpl(int) { throw EInvalidGraphicOperation(SCannotChangeSize); }

void TGIFImage::ReportCodecProgress(TProgressStage stage, uint8_t percentDone, const std::string& msg) {
    Progress(this, stage, percentDone, false, TRect{0, 0, 0, 0}, msg);
}

TCodecProgressEvent TGIFImage::CodecProgress() {
    // Nobody listening means the decoder can skip its per-code progress work.
    if (!OnProgress) return {};
    // The callback holds a plain pointer to this image, so it must not be called after the image
    // is gone.
    return [this](TProgressStage stage, uint8_t percent, const std::string& msg) {
        ReportCodecProgress(stage, percent, msg);
    };
}

}  // namespace zelk
