// The animation optimiser. Frames are decided one at a time, in order: what the
// frame before leaves behind (its disposal) is chosen when the frame after it is
// coded, by coding that frame over each possible screen and keeping the shortest.
//
// Its LZW coder is not the fixed-output encoder of EncodeLZW: where a pixel may
// take more than one index (unchanged pixels: their colour or the transparent
// index; with a loss allowed: any colour close enough), it takes the one that
// lets the current string run on, and at the start of a string the one whose
// string runs furthest.
#include "gif/AnimationOptimizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "platform/base/Errors.h"

namespace zelk {

namespace {

// Disposal codes written: 0 (the frame stays, and a frame with no delay and no
// key colour needs no graphic control block at all), 2 and 3.
constexpr TFrameDisposal kStays = 0;
constexpr TFrameDisposal kLeftInPlace = 1;  // kStays as written once a frame was taken away
constexpr TFrameDisposal kClears = 2;
constexpr TFrameDisposal kRestores = 3;

constexpr int kTableColors = 256;
constexpr uint32_t kLastAssignedCode = 4094;  // the table starts over after this code, as EncodeLZW's does
constexpr int kMaxCodeWidth = 12;
constexpr int kLookahead = 24;  // how far a choice between two indices looks down each string
constexpr uint32_t kMaxDelayMs = 0xFFFF;

bool IsClear(uint32_t pixel) { return pixel == kClearPixel; }


int ChannelDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 24; shift += 8)
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return d;
}

// Whether a shown pixel passes for the wanted one.
bool Shows(uint32_t shown, uint32_t wanted, int lossy) {
    if (IsClear(shown) || IsClear(wanted)) return shown == wanted;
    return lossy == 0 ? shown == wanted : ChannelDistance(shown, wanted) <= lossy;
}

// ---- what a frame must paint ------------------------------------------------------

// Colours numbered in the order first met: open addressing in a table that
// doubles at half load. Every pixel of a frame is looked up, so a lookup must
// cost little more than the multiplication of its hash.
class TColorNumbers {
public:
    TColorNumbers() { Grow(64); }
    // The colour's number; the next one free when it is new.
    uint32_t NumberOf(uint32_t color) {
        for (uint32_t slot = Hash(color);; slot = (slot + 1) & mask_) {
            if (keys_[slot] == color) return numbers_[slot];
            if (keys_[slot] != kEmpty) continue;
            keys_[slot] = color;
            numbers_[slot] = static_cast<uint32_t>(colors_.size());
            colors_.push_back(color);
            if (colors_.size() * 2 > keys_.size()) Grow(keys_.size() * 2);
            return static_cast<uint32_t>(colors_.size() - 1);
        }
    }
    // The colours by number.
    const std::vector<uint32_t>& Colors() const { return colors_; }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no colour, and not kClearPixel
    uint32_t Hash(uint32_t color) const { return static_cast<uint32_t>((color * 0x9E3779B1u) >> shift_) & mask_; }
    void Grow(size_t size) {
        keys_.assign(size, kEmpty);
        numbers_.assign(size, 0);
        mask_ = static_cast<uint32_t>(size - 1);
        shift_ = 32;
        for (size_t s = size; s > 1; s >>= 1) --shift_;
        for (uint32_t n = 0; n < colors_.size(); ++n) {
            uint32_t slot = Hash(colors_[n]);
            while (keys_[slot] != kEmpty) slot = (slot + 1) & mask_;
            keys_[slot] = colors_[n];
            numbers_[slot] = n;
        }
    }
    std::vector<uint32_t> keys_, numbers_, colors_;
    uint32_t mask_ = 0;
    int shift_ = 32;
};

// One frame's rectangle: per pixel the colour it must show (or clear), and
// whether the screen under it already shows that, so that the transparent index
// would do.
struct TFramePlan {
    TRect Area;
    std::vector<uint32_t> Wanted;  // Area's pixels, rows one after the other
    std::vector<uint8_t> Kept;     // the screen under the frame passes for the wanted pixel
    std::vector<uint32_t> Colors;  // colours that must be painted, in the order met
    std::vector<uint32_t> Met;     // every wanted colour (clear too), in the order met
    std::vector<uint32_t> MetNumber;  // per pixel, its colour's place in Met
    size_t Painted = 0;               // pixels that must be painted
    bool NeedsTransparent = false;
};

// Whether plan k paints no fewer pixels than an earlier plan, in a rectangle
// no smaller, at no lower cost of its own.
template <typename TScreens>
bool OutdoneBefore(const std::array<std::optional<TFramePlan>, 3>& plans, const TScreens& screens, size_t k) {
    for (size_t j = 0; j < k; ++j)
        if (plans[j] && screens[j].extra <= screens[k].extra && plans[j]->Painted <= plans[k]->Painted &&
            plans[j]->Wanted.size() <= plans[k]->Wanted.size())
            return true;
    return false;
}

// Whether two plans of one picture ask for the same frame.
bool SamePlan(const TFramePlan& a, const TFramePlan& b) {
    return a.Area == b.Area && a.NeedsTransparent == b.NeedsTransparent && a.Kept == b.Kept;
}

// The rectangle of pixels inside within where base does not show picture; empty
// when it shows them all, none when picture is clear where base is not (only a
// disposal can do that).
std::optional<TRect> ChangedRect(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& base, int width,
                                 const TRect& within, int lossy) {
    TRect changed;  // empty: UnionRect leaves it out
    for (int y = within.Top; y < within.Bottom; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        const uint32_t* want = &picture[row];
        const uint32_t* under = &base[row];
        int x = within.Left;
        if (lossy == 0) {
            // Most rows stay as they were: compared a block at a time first.
            if (std::equal(want + within.Left, want + within.Right, under + within.Left)) continue;
            while (x < within.Right && want[x] == under[x]) ++x;
            if (x == within.Right) continue;
            int last = within.Right - 1;
            while (want[last] == under[last]) --last;
            for (int k = x; k <= last; ++k)
                if (want[k] != under[k] && IsClear(want[k])) return std::nullopt;
            changed = UnionRect(changed, TRect{x, y, last + 1, y + 1});
            continue;
        }
        for (; x < within.Right; ++x) {
            if (Shows(under[x], want[x], lossy)) continue;
            if (IsClear(want[x])) return std::nullopt;
            changed = UnionRect(changed, TRect{x, y, x + 1, y + 1});
        }
    }
    return changed;
}

// What frame i must paint over base to show picture; none when it cannot (the
// picture is clear where base is not: only a disposal can do that), or when the
// pixels to paint hold too many colours for one table. Outside within, base
// shows picture already.
std::optional<TFramePlan> PlanFrame(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& base, int width,
                                    const TRect& within, int lossy, const TRect* reach) {
    std::optional<TRect> found = ChangedRect(picture, base, width, within, lossy);
    if (!found) return std::nullopt;
    TRect changed = *found;
    // A frame holds at least one pixel.
    if (changed.IsEmpty()) changed = reach != nullptr ? *reach : TRect{0, 0, 1, 1};
    if (reach != nullptr) changed = UnionRect(changed, *reach);
    TFramePlan plan;
    plan.Area = changed;
    const size_t count = static_cast<size_t>(changed.Width()) * static_cast<size_t>(changed.Height());
    plan.Wanted.resize(count);
    plan.Kept.resize(count);
    plan.MetNumber.resize(count);
    TColorNumbers numbers;
    std::vector<uint8_t> painted;  // by number: the colour is in Colors
    uint32_t lastColor = kClearPixel, lastNumber = numbers.NumberOf(kClearPixel);
    painted.push_back(1);  // clear is never painted
    // The loop writes through locals: a byte stored through a vector would make
    // every vector's place be read again.
    uint32_t* wantedOut = plan.Wanted.data();
    uint8_t* keptOut = plan.Kept.data();
    uint32_t* numberOut = plan.MetNumber.data();
    size_t i = 0;
    for (int y = changed.Top; y < changed.Bottom; ++y) {
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
        const uint32_t* wants = picture.data() + row;
        const uint32_t* unders = base.data() + row;
        for (int x = changed.Left; x < changed.Right; ++x, ++i) {
            const uint32_t want = wants[x];
            const bool kept = Shows(unders[x], want, lossy);
            if (want != lastColor) {
                lastColor = want;
                lastNumber = numbers.NumberOf(want);
                if (lastNumber == painted.size()) painted.push_back(0);
            }
            wantedOut[i] = want;
            keptOut[i] = kept;
            numberOut[i] = lastNumber;
            if (kept || IsClear(want)) {
                plan.NeedsTransparent = true;
                continue;
            }
            ++plan.Painted;
            if (painted[lastNumber] == 0) {
                painted[lastNumber] = 1;
                plan.Colors.push_back(want);
                if (plan.Colors.size() > kTableColors) return std::nullopt;
            }
        }
    }
    if (plan.Colors.size() + (plan.NeedsTransparent ? 1 : 0) > kTableColors) return std::nullopt;
    plan.Met = numbers.Colors();
    return plan;
}

// ---- colour tables ----------------------------------------------------------------

// A table and where each colour sits in it; Transparent is -1 without one.
struct TFrameTable {
    std::vector<uint32_t> Colors;  // by index; the transparent entry holds TransparentColor
    std::unordered_map<uint32_t, int> IndexOf;
    int Transparent = -1;
    uint32_t TransparentColor = 0;

    // The bits of a table of Count colours as the descriptor gives them (1..8).
    int TableBits() const {
        int bits = 1;
        while ((1u << bits) < Colors.size()) ++bits;
        return bits;
    }
    int TableBytes() const { return 3 << TableBits(); }
};

// A colour that none of the table's colours is: the transparent entry's, which a
// key colour names by colour.
uint32_t UnusedColor(const std::vector<uint32_t>& colors, TColor preferred) {
    std::vector<uint32_t> sorted(colors);
    std::sort(sorted.begin(), sorted.end());
    auto used = [&](uint32_t c) { return std::binary_search(sorted.begin(), sorted.end(), c); };
    if (preferred != clNone && !used(static_cast<uint32_t>(preferred))) return static_cast<uint32_t>(preferred);
    uint32_t c = 0;
    while (used(c)) ++c;
    return c;
}

// The table of entries in that order; a clear entry is the transparent one.
TFrameTable TableOf(const std::vector<uint32_t>& entries, TColor key) {
    TFrameTable table;
    std::vector<uint32_t> colors;
    for (uint32_t c : entries)
        if (!IsClear(c)) colors.push_back(c);
    for (uint32_t c : entries) {
        if (IsClear(c)) {
            table.Transparent = static_cast<int>(table.Colors.size());
            table.TransparentColor = UnusedColor(colors, key);
            table.Colors.push_back(table.TransparentColor);
        } else {
            table.IndexOf.emplace(c, static_cast<int>(table.Colors.size()));
            table.Colors.push_back(c);
        }
    }
    if (table.Colors.size() < 2) table.Colors.resize(2, table.Colors.empty() ? 0 : table.Colors[0] ^ 1);
    return table;
}

TFrameTable MakeTable(const std::vector<uint32_t>& colors, bool transparent, TColor key) {
    std::vector<uint32_t> entries;
    if (transparent) entries.push_back(kClearPixel);
    entries.insert(entries.end(), colors.begin(), colors.end());
    return TableOf(entries, key);
}

// ---- the LZW coder ------------------------------------------------------------------

// Codes packed least significant bit first, cut into 255-byte sub-blocks at the end.
class TCodeBits {
public:
    void Put(uint32_t code, int width) {
        acc_ |= static_cast<uint64_t>(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            bytes_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    size_t Bytes() const { return bytes_.size(); }
    std::vector<uint8_t> Finish(int codeSize) {
        if (bits_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_));
        std::vector<uint8_t> out;
        out.reserve(bytes_.size() + bytes_.size() / 255 + 3);
        out.push_back(static_cast<uint8_t>(codeSize));
        for (size_t at = 0; at < bytes_.size(); at += 255) {
            const size_t n = std::min<size_t>(255, bytes_.size() - at);
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        out.push_back(0);
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// The indices a pixel may take: Exact always; the transparent index when the
// screen under it already shows it; with a loss allowed, any opaque entry close
// enough to its colour.
struct TPixelChoices {
    std::vector<uint8_t> Exact;
    std::vector<uint8_t> Kept;  // 1: the transparent index does too
    const std::vector<uint32_t>* Wanted = nullptr;
    int Transparent = -1;
};

struct TCodedFrame {
    std::vector<uint8_t> Data;    // minimum code size, sub-blocks, terminator
    std::vector<uint8_t> Chosen;  // the index coded for each pixel
    size_t Strings = 0;           // the codes of strings written
    bool StartedOver = false;     // a clear code came between them
};

// The coder's string table: the code of each string extended by an index, in
// open addressing (a slot holds the prefix code and index, and the code), at
// most a quarter full. 64 KiB stay in the cache where a table of a row per code
// (2 MiB) missed it on nearly every new string. Kept from frame to frame, all
// empty between frames.
class TStringTable {
public:
    uint32_t Child(uint32_t node, uint32_t symbol) const {
        const uint32_t key = node << 8 | symbol;
        for (uint32_t slot = Hash(key);; slot = (slot + 1) & kMask) {
            const uint32_t held = slots_[slot];
            if (held == 0) return 0;
            if (held >> kCodeBits == key) return held & kCodeMask;
        }
    }
    void Add(uint32_t node, uint32_t symbol, uint32_t code) {
        const uint32_t key = node << 8 | symbol;
        uint32_t slot = Hash(key);
        while (slots_[slot] != 0) slot = (slot + 1) & kMask;
        slots_[slot] = key << kCodeBits | code;
        written_.push_back(slot);
    }
    // Only the slots written since the last clear hold a string.
    void Clear() {
        for (uint32_t slot : written_) slots_[slot] = 0;
        written_.clear();
    }

private:
    static constexpr int kSlotBits = 14;
    static constexpr uint32_t kMask = (1u << kSlotBits) - 1;
    static constexpr int kCodeBits = 12;
    static constexpr uint32_t kCodeMask = (1u << kCodeBits) - 1;
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> (32 - kSlotBits); }

    std::vector<uint32_t> slots_ = std::vector<uint32_t>(size_t{1} << kSlotBits, 0);
    std::vector<uint32_t> written_;
};

TStringTable& EmptyStringTable() {
    thread_local TStringTable table;
    return table;
}

class TChoosingCoder {
public:
    TChoosingCoder(const TPixelChoices& choices, const TFrameTable& table, int lossy, int codeSize, bool keepFullTable)
        : choices_(choices), table_(table), lossy_(lossy), keepFullTable_(keepFullTable), codeSize_(codeSize),
          symbols_(1u << codeSize_), clear_(symbols_), end_(clear_ + 1), first_(clear_ + 2),
          strings_(EmptyStringTable()) {}

    // None once the codes pass limit bytes: a candidate longer than the best so
    // far need not be finished.
    std::optional<TCodedFrame> Code(size_t limit) {
        // Exact and without a choice anywhere (as most ways of coding kept
        // pixels leave a frame), the strings follow the indices alone: a loop
        // with no look for choices, and no index to note per pixel.
        const bool choosing =
            lossy_ > 0 || std::find(choices_.Kept.begin(), choices_.Kept.end(), 1) != choices_.Kept.end();
        return choosing ? CodeWith<true>(limit) : CodeWith<false>(limit);
    }

private:
    template <bool kChoosing>
    std::optional<TCodedFrame> CodeWith(size_t limit) {
        const size_t n = choices_.Exact.size();
        const uint8_t* exact = choices_.Exact.data();
        TCodedFrame out;
        if constexpr (kChoosing) {
            out.Chosen.resize(n);
        }
        TCodeBits bits;
        Reset();
        bits.Put(clear_, width_);
        size_t pos = 0;
        uint32_t node = kChoosing ? Start(pos) : exact[pos];
        if constexpr (kChoosing) out.Chosen[pos] = static_cast<uint8_t>(node);
        ++pos;
        while (pos < n) {
            int symbol = exact[pos];
            const uint32_t next = kChoosing ? Next(node, pos, symbol) : strings_.Child(node, exact[pos]);
            if (next != 0) {
                node = next;
                if constexpr (kChoosing) out.Chosen[pos] = static_cast<uint8_t>(symbol);
                ++pos;
                continue;
            }
            bits.Put(node, width_);
            ++out.Strings;
            if (bits.Bytes() > limit) {
                ClearStrings();
                return std::nullopt;
            }
            const uint32_t start = kChoosing ? Start(pos) : exact[pos];
            if (nextCode_ < kLzwTableSize) {
                const uint32_t code = nextCode_++;
                strings_.Add(node, start, code);
                if (code == (1u << width_) && width_ < kMaxCodeWidth) ++width_;
                if (code == kLastAssignedCode && !keepFullTable_) {
                    bits.Put(clear_, width_);
                    Reset();
                    out.StartedOver = true;
                }
            }
            node = start;
            if constexpr (kChoosing) out.Chosen[pos] = static_cast<uint8_t>(start);
            ++pos;
        }
        bits.Put(node, width_);
        ++out.Strings;
        // The decoder adds its last entry on reading that code and may widen first.
        if (nextCode_ > first_ && nextCode_ == (1u << width_) && width_ < kMaxCodeWidth) ++width_;
        bits.Put(end_, width_);
        out.Data = bits.Finish(codeSize_);
        ClearStrings();  // the table is zero again for the next frame
        return out;
    }

    void ClearStrings() { strings_.Clear(); }

    void Reset() {
        ClearStrings();
        nextCode_ = first_;
        width_ = codeSize_ + 1;
    }

    uint32_t Child(uint32_t node, int symbol) const {
        return strings_.Child(node, static_cast<uint32_t>(symbol));
    }

    bool TransparentDoes(size_t pos) const { return choices_.Kept[pos] != 0 && choices_.Transparent >= 0; }

    // How many pixels from pos on the string of node runs, choosing as Next does
    // but without looking ahead.
    int Run(uint32_t node, size_t pos) const {
        const size_t n = choices_.Exact.size();
        int length = 0;
        while (pos < n && length < kLookahead) {
            uint32_t next = Child(node, choices_.Exact[pos]);
            if (next == 0 && TransparentDoes(pos)) next = Child(node, choices_.Transparent);
            if (next == 0) break;
            node = next;
            ++pos;
            ++length;
        }
        return length;
    }

    // The string of node extended by pixel pos, or 0; symbol is the index taken.
    uint32_t Next(uint32_t node, size_t pos, int& symbol) const {
        const int exact = choices_.Exact[pos];
        const uint32_t byExact = Child(node, exact);
        const uint32_t byTransparent =
            TransparentDoes(pos) && exact != choices_.Transparent ? Child(node, choices_.Transparent) : 0;
        if (byExact != 0 && byTransparent != 0) {
            const bool transparent = Run(byTransparent, pos + 1) >= Run(byExact, pos + 1);
            symbol = transparent ? choices_.Transparent : exact;
            return transparent ? byTransparent : byExact;
        }
        if (byExact != 0 || byTransparent != 0) {
            symbol = byExact != 0 ? exact : choices_.Transparent;
            return byExact != 0 ? byExact : byTransparent;
        }
        if (lossy_ > 0) return NearMatch(node, pos, symbol);
        return 0;
    }

    // With a loss allowed: the closest opaque entry that extends the string.
    uint32_t NearMatch(uint32_t node, size_t pos, int& symbol) const {
        const uint32_t wanted = (*choices_.Wanted)[pos];
        if (IsClear(wanted)) return 0;
        uint32_t best = 0;
        int bestDistance = lossy_ + 1;
        const int count = static_cast<int>(std::min<size_t>(table_.Colors.size(), symbols_));
        for (int s = 0; s < count; ++s) {
            if (s == choices_.Transparent) continue;
            const uint32_t next = Child(node, s);
            if (next == 0) continue;
            const int d = ChannelDistance(table_.Colors[static_cast<size_t>(s)], wanted);
            if (d < bestDistance) {
                bestDistance = d;
                best = next;
                symbol = s;
            }
        }
        return best;
    }

    // The index a new string starts with at pos.
    uint32_t Start(size_t pos) const {
        const uint32_t exact = choices_.Exact[pos];
        if (!TransparentDoes(pos) || exact == static_cast<uint32_t>(choices_.Transparent)) return exact;
        const uint32_t transparent = static_cast<uint32_t>(choices_.Transparent);
        return Run(transparent, pos + 1) >= Run(exact, pos + 1) ? transparent : exact;
    }

    const TPixelChoices& choices_;
    const TFrameTable& table_;
    const int lossy_;
    const bool keepFullTable_;
    const int codeSize_;
    const uint32_t symbols_;
    const uint32_t clear_;
    const uint32_t end_;
    const uint32_t first_;
    TStringTable& strings_;
    uint32_t nextCode_ = 0;
    int width_ = 0;
};

// What the pixels the screen already shows are coded as: whichever index lets the
// string run on, always the transparent index, or always their own colour
// (where the table has it). The first is mostly the shortest, not always: each
// frame tries all three once its screen is chosen.
enum class TKeptPixels : uint8_t { Either, Transparent, Own };

// Kept pixels in runs at least this long (in coding order) are taken as
// transparent outright; shorter runs keep the choice. 0: no such runs.
struct TKeptRule {
    TKeptPixels Kept = TKeptPixels::Either;
    size_t LongRun = 0;
    // A full string table is kept to the end of the frame instead of starting
    // over (decoders stop adding strings to a full table until a clear code).
    bool KeepFullTable = false;
};

// Marks kept pixels of runs of at least length.
std::vector<uint8_t> LongKeptRuns(const std::vector<uint8_t>& kept, size_t length) {
    std::vector<uint8_t> marks(kept.size(), 0);
    for (size_t i = 0; i < kept.size();) {
        if (kept[i] == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < kept.size() && kept[end] != 0) ++end;
        if (end - i >= length) std::fill(marks.begin() + static_cast<std::ptrdiff_t>(i), marks.begin() + static_cast<std::ptrdiff_t>(end), 1);
        i = end;
    }
    return marks;
}

// Each wanted pixel's own index in the table, -1 where it has none (clear, or a
// colour the table lacks): looked up once per colour met.
std::vector<int16_t> OwnIndices(const TFramePlan& plan, const TFrameTable& table) {
    std::vector<int16_t> byNumber(plan.Met.size(), -1);
    for (size_t n = 0; n < plan.Met.size(); ++n) {
        if (IsClear(plan.Met[n])) continue;
        const auto it = table.IndexOf.find(plan.Met[n]);
        if (it != table.IndexOf.end()) byNumber[n] = static_cast<int16_t>(it->second);
    }
    std::vector<int16_t> own(plan.Wanted.size());
    for (size_t i = 0; i < own.size(); ++i) own[i] = byNumber[plan.MetNumber[i]];
    return own;
}

// The most bytes a candidate coded the first way may take and still be worth
// coding every way, where the best took best.
// (Within 1/32 takes a quarter less time, for 1.8 % more bytes on a screen
// recording; 1/8 keeps the made-up recording below the best other optimiser.)
int64_t Within(int64_t best) { return best + best / 8; }

// The smallest code size for indices below entries (at least 2, as the format
// asks).
int CodeSizeFor(size_t entries) {
    int codeSize = 2;
    while ((size_t{1} << codeSize) < entries) ++codeSize;
    return codeSize;
}

// The bytes of coded data (code size, sub-blocks, terminator) holding strings
// codes, as the coder writes them from codeSize on without starting over. The
// strings an exact coder makes do not depend on the indices (nor their code
// size) until the table starts over: so a frame coded with one table tells
// what it takes with another, without coding it again.
int64_t CodedBytes(size_t strings, int codeSize) {
    int width = codeSize + 1;
    uint32_t next = (1u << codeSize) + 2;
    uint64_t bits = static_cast<uint64_t>(width);  // the clear code
    for (size_t k = 1; k < strings; ++k) {
        bits += static_cast<uint64_t>(width);
        if (next++ == (1u << width) && width < kMaxCodeWidth) ++width;
    }
    bits += static_cast<uint64_t>(width);  // the last string
    if (next > (1u << codeSize) + 2 && next == (1u << width) && width < kMaxCodeWidth) ++width;
    bits += static_cast<uint64_t>(width);  // the end code
    const uint64_t bytes = (bits + 7) / 8;
    return static_cast<int64_t>(1 + bytes + (bytes + 254) / 255 + 1);
}

// No limit on a candidate's length.
constexpr size_t kNoLimit = SIZE_MAX;

// Codes the plan with the table (own: OwnIndices); none when the table lacks a
// colour it needs, or when the data would be longer than limit bytes.
std::optional<TCodedFrame> CodeFrame(const TFramePlan& plan, const TFrameTable& table, const std::vector<int16_t>& own,
                                     int lossy, TKeptRule rule = {}, size_t limit = kNoLimit) {
    const TKeptPixels kept = rule.Kept;
    const std::vector<uint8_t> longRuns = rule.LongRun > 0 ? LongKeptRuns(plan.Kept, rule.LongRun) : std::vector<uint8_t>{};
    if (plan.NeedsTransparent && table.Transparent < 0) return std::nullopt;
    TPixelChoices choices;
    int highest = 1;  // the highest index a pixel may take: the code size needs no more
    choices.Exact.resize(plan.Wanted.size());
    choices.Kept.assign(plan.Wanted.size(), 0);
    choices.Wanted = &plan.Wanted;
    choices.Transparent = table.Transparent;
    for (size_t i = 0; i < plan.Wanted.size(); ++i) {
        const bool transparent = plan.Kept[i] != 0 || IsClear(plan.Wanted[i]);
        int index = table.Transparent;
        const bool inLongRun = !longRuns.empty() && longRuns[i] != 0;
        if (own[i] >= 0 && !(plan.Kept[i] != 0 && (kept == TKeptPixels::Transparent || inLongRun))) {
            index = own[i];
        } else if (!transparent) {
            return std::nullopt;
        }
        choices.Exact[i] = static_cast<uint8_t>(index);
        choices.Kept[i] = plan.Kept[i] != 0 && kept == TKeptPixels::Either && !inLongRun;
        highest = std::max(highest, index);
        if (choices.Kept[i]) highest = std::max(highest, table.Transparent);
    }
    std::optional<TCodedFrame> coded =
        TChoosingCoder(choices, table, lossy, CodeSizeFor(static_cast<size_t>(highest) + 1), rule.KeepFullTable)
            .Code(limit);
    // Coded without a choice, every pixel took its one index.
    if (coded && coded->Chosen.empty()) coded->Chosen = std::move(choices.Exact);
    return coded;
}

// The other ways with kept pixels, in the order tried. Measured over the corpus,
// a screen recording and a film's frames, these are the ones that win most:
// kept pixels as their own colour where they stand alone (runs of 8 and more
// transparent), and always their own colour. Runs of 4, and choosing outside
// runs of 8, won less often and by little: without them muybridge's frames take
// 255 bytes more (352,219), the screen recording 7, for a third less coding.
constexpr std::array<TKeptRule, 2> kOtherRules = {{{TKeptPixels::Own, 8}, {TKeptPixels::Own, 0}}};

// The shortest of the ways with kept pixels, starting from quick (the plan coded
// the first way with the table); candidates stop once they are longer.
TCodedFrame CodeShortest(const TFramePlan& plan, const TFrameTable& table, int lossy, TCodedFrame quick) {
    const std::vector<int16_t> own = OwnIndices(plan, table);
    TCodedFrame best = std::move(quick);
    TKeptRule bestRule;
    // The ways differ only in kept pixels.
    const bool anyKept = std::find(plan.Kept.begin(), plan.Kept.end(), 1) != plan.Kept.end();
    for (const TKeptRule& rule : anyKept ? std::span<const TKeptRule>(kOtherRules) : std::span<const TKeptRule>()) {
        std::optional<TCodedFrame> other = CodeFrame(plan, table, own, lossy, rule, best.Data.size());
        if (other && other->Data.size() < best.Data.size()) {
            best = std::move(*other);
            bestRule = rule;
        }
    }
    // Only a frame that fills the table can gain from keeping it.
    if (best.Data.size() > 2048) {
        bestRule.KeepFullTable = true;
        std::optional<TCodedFrame> other = CodeFrame(plan, table, own, lossy, bestRule, best.Data.size());
        if (other && other->Data.size() < best.Data.size()) best = std::move(*other);
    }
    return best;
}

// ---- the frames --------------------------------------------------------------------

// One frame as it will be written.
struct TOutFrame {
    TRect Area;
    TCodedFrame Coded;
    bool Shared = false;  // coded with the shared table, not with Local
    TFrameTable Local;
    int64_t OwnBytes = 0;  // with a table of its own: its bytes (at least these)
    bool Keyed = false;
    TFrameDisposal Disposal = kStays;
    size_t Picture = 0;  // the (first) picture it shows
    uint32_t DelayMs = 0;
    const std::vector<std::string>* Comments = nullptr;

    int64_t Bytes() const {
        return static_cast<int64_t>(Coded.Data.size()) + (Shared ? 0 : Local.TableBytes());
    }
    const TFrameTable& TableIn(const TFrameTable* shared) const { return Shared ? *shared : Local; }
};

// A shared table holds a power of two of entries.
TFrameTable Padded(TFrameTable table) {
    table.Colors.resize(size_t{1} << table.TableBits(), table.TransparentColor ^ 1);
    return table;
}

// The pictures' pixels; those given by indices are made into colours as they are
// asked for, and the last few are kept (no caller holds more at once).
class TPictureColours {
public:
    explicit TPictureColours(const TAnimationPictures& animation) : animation_(animation) {}

    const std::vector<uint32_t>& Of(size_t index) {
        const TAnimationPicture& picture = animation_.Pictures[index];
        if (picture.Indices.empty()) return picture.Pixels;
        ++clock_;
        TSlot* oldest = &slots_[0];
        for (TSlot& slot : slots_) {
            if (slot.Index == index) {
                slot.Used = clock_;
                return slot.Pixels;
            }
            if (slot.Used < oldest->Used) oldest = &slot;
        }
        oldest->Index = index;
        oldest->Used = clock_;
        oldest->Pixels.resize(picture.Indices.size());
        const uint32_t* colours = animation_.Colours.data();
        const uint8_t* from = picture.Indices.data();
        uint32_t* to = oldest->Pixels.data();
        for (size_t p = 0, n = picture.Indices.size(); p < n; ++p) to[p] = colours[from[p]];
        return oldest->Pixels;
    }

private:
    struct TSlot {
        size_t Index = SIZE_MAX;
        uint64_t Used = 0;
        std::vector<uint32_t> Pixels;
    };
    const TAnimationPictures& animation_;
    std::array<TSlot, 4> slots_;
    uint64_t clock_ = 0;
};

// The colours of every picture as one table with the transparent entry in
// front, those that the most pictures change to first (then by pixels): where a
// picture differs from the one before (all of the first) is what the frames
// paint, and a frame codes with as few bits as its highest index needs. Its colour is the first frame's key colour unless
// frames paint that colour; the first frame then takes a table of its own.
// Pixels, and pictures, that change to each colour (by its number).
struct TChangeCounts {
    std::vector<int64_t> Uses, Pictures;
    std::vector<size_t> LastPicture;  // the last picture counted, plus one

    void Note(uint32_t number, size_t picture) {
        if (number >= Uses.size()) {
            Uses.resize(number + 1, 0);
            Pictures.resize(number + 1, 0);
            LastPicture.resize(number + 1, 0);
        }
        if (LastPicture[number] != picture + 1) {
            LastPicture[number] = picture + 1;
            ++Pictures[number];
        }
    }
};

bool IsClearPixel(uint32_t pixel) { return IsClear(pixel); }
bool IsClearPixel(uint8_t) { return false; }  // an index of colours none of which is clear

// Counts where picture `index` differs from the one before it (all of the
// first). TPixel: a colour, or an index of distinct colours, none clear.
template <typename TPixel, typename TNumberOf>
void CountChanges(const std::vector<TPixel>& picture, const std::vector<TPixel>* previous, size_t index,
                  const TNumberOf& numberOf, TChangeCounts& counts) {
    TPixel last{};
    uint32_t number = 0;
    bool counting = false;
    const TPixel* now = picture.data();
    const TPixel* before = previous != nullptr ? previous->data() : nullptr;
    const size_t n = picture.size();
    constexpr size_t kBlock = 256;  // most pixels stay as they were: blocks that do are passed over
    for (size_t p = 0; p < n; ++p) {
        if (before != nullptr && p % kBlock == 0 && n - p >= kBlock &&
            std::memcmp(now + p, before + p, kBlock * sizeof(TPixel)) == 0) {
            p += kBlock - 1;
            continue;
        }
        const TPixel pixel = now[p];
        if (IsClearPixel(pixel) || (before != nullptr && before[p] == pixel)) continue;
        if (!counting || pixel != last) {
            last = pixel;
            counting = true;
            number = numberOf(pixel);
            counts.Note(number, index);
        }
        ++counts.Uses[number];
    }
}

// Whether every picture is given by indices of distinct colours, none clear:
// then the indices tell colours apart as the colours do.
bool ByDistinctIndices(const TAnimationPictures& animation) {
    for (const TAnimationPicture& picture : animation.Pictures)
        if (picture.Indices.empty()) return false;
    std::vector<uint32_t> sorted(animation.Colours);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
           std::find(sorted.begin(), sorted.end(), kClearPixel) == sorted.end();
}

TFrameTable SharedTable(const TAnimationPictures& animation, TPictureColours& colours) {
    TChangeCounts counts;
    std::vector<uint32_t> colorOf;  // by number
    if (ByDistinctIndices(animation)) {
        colorOf = animation.Colours;
        const auto same = [](uint8_t index) { return uint32_t{index}; };
        for (size_t i = 0; i < animation.Pictures.size(); ++i)
            CountChanges(animation.Pictures[i].Indices, i > 0 ? &animation.Pictures[i - 1].Indices : nullptr, i, same,
                         counts);
    } else {
        TColorNumbers numbers;
        const auto numberOf = [&](uint32_t color) { return numbers.NumberOf(color); };
        const std::vector<uint32_t>* previous = nullptr;
        for (size_t i = 0; i < animation.Pictures.size(); ++i) {
            const std::vector<uint32_t>& picture = colours.Of(i);
            CountChanges(picture, previous, i, numberOf, counts);
            previous = &picture;
        }
        colorOf = numbers.Colors();
    }
    const std::vector<int64_t>& uses = counts.Uses;
    const std::vector<int64_t>& pictures = counts.Pictures;
    std::vector<std::tuple<int64_t, int64_t, uint32_t>> ranked;
    ranked.reserve(uses.size());
    for (size_t n = 0; n < uses.size(); ++n)
        if (uses[n] > 0) ranked.emplace_back(-pictures[n], -uses[n], colorOf[n]);
    std::sort(ranked.begin(), ranked.end());
    if (ranked.size() > kTableColors - 1) ranked.resize(kTableColors - 1);
    std::vector<uint32_t> colors;
    colors.reserve(ranked.size());
    for (const auto& r : ranked) colors.push_back(std::get<2>(r));
    return Padded(MakeTable(colors, true, animation.FirstKey));
}

// Per picture, the rectangle around its clear pixels (empty without any).
std::vector<TRect> ClearAreas(const TAnimationPictures& animation, TPictureColours& colours) {
    std::vector<TRect> areas;
    areas.reserve(animation.Pictures.size());
    const bool colorsClear = std::find(animation.Colours.begin(), animation.Colours.end(), kClearPixel) !=
                             animation.Colours.end();
    for (size_t i = 0; i < animation.Pictures.size(); ++i) {
        if (!animation.Pictures[i].Indices.empty() && !colorsClear) {
            areas.emplace_back();
            continue;
        }
        const std::vector<uint32_t>& picture = colours.Of(i);
        TRect area;
        for (int y = 0; y < animation.Height; ++y) {
            const uint32_t* row = &picture[static_cast<size_t>(y) * static_cast<size_t>(animation.Width)];
            int left = 0, right = animation.Width;
            while (left < right && !IsClear(row[left])) ++left;
            while (right > left && !IsClear(row[right - 1])) --right;
            if (left < right) area = UnionRect(area, TRect{left, y, right, y + 1});
        }
        areas.push_back(area);
    }
    return areas;
}

// Copies area's pixels of one screen to another.
void CopyArea(const std::vector<uint32_t>& from, std::vector<uint32_t>& to, const TRect& area, int width) {
    for (int y = area.Top; y < area.Bottom; ++y) {
        const auto at = static_cast<std::ptrdiff_t>(y) * width + area.Left;
        std::copy_n(from.begin() + at, area.Width(), to.begin() + at);
    }
}

class TOptimizer {
public:
    TOptimizer(const TAnimationPictures& animation, const TOptimizeOptions& options, const TFrameTable* shared,
               bool thorough)
        : animation_(animation), lossy_(std::max(0, options.Lossy)), clearBeforeLoop_(options.ClearBeforeLoop),
          shared_(shared), thorough_(thorough),
          pixels_(static_cast<size_t>(animation.Width) * static_cast<size_t>(animation.Height)),
          corner_{animation.Width - 1, animation.Height - 1, animation.Width, animation.Height},
          screen_{0, 0, animation.Width, animation.Height}, pictures_(animation),
          clearAreas_(ClearAreas(animation, pictures_)) {}

    // The frames; none once they take more than limit bytes together (a run that
    // cannot beat another need not be finished).
    std::optional<std::vector<TOutFrame>> Run(int64_t limit = INT64_MAX) {
        std::vector<TOutFrame> frames;
        int64_t total = 0;
        std::vector<uint32_t> before(pixels_, kClearPixel);  // the screen the last frame was drawn over
        std::vector<uint32_t> shown(pixels_, kClearPixel);   // the screen with it
        for (size_t i = 0; i < animation_.Pictures.size(); ++i) {
            const TAnimationPicture& picture = animation_.Pictures[i];
            if (!frames.empty() && CanJoin(frames.back(), i, shown)) {
                frames.back().DelayMs += picture.DelayMs;
                continue;
            }
            TOutFrame frame = frames.empty() ? CodePicture(i, before, nullptr) : NextFrame(frames.back(), i, before, shown);
            // shown becomes before again: where the frame before stays, it is
            // already; put back, it differs only inside that frame.
            if (!frames.empty() && frames.back().Disposal == kRestores)
                CopyArea(before, shown, frames.back().Area, animation_.Width);
            else if (!frames.empty() && frames.back().Disposal != kStays)
                shown = before;
            Show(frame, shown);
            Reach(frame.Area);
            frame.DelayMs = picture.DelayMs;
            frame.Comments = picture.Comments.empty() ? nullptr : &picture.Comments;
            total += frame.Bytes();
            if (total > limit) return std::nullopt;
            frames.push_back(std::move(frame));
        }
        if (clearBeforeLoop_) ClearBeforeComingRound(frames.back(), before, shown);
        return frames;
    }

private:
    bool Reached() const { return reachRight_ >= animation_.Width && reachBottom_ >= animation_.Height; }
    void Reach(const TRect& area) {
        reachRight_ = std::max(reachRight_, area.Right);
        reachBottom_ = std::max(reachBottom_, area.Bottom);
    }

    // A picture that shows as the frame before does becomes part of it, unless it
    // has comments of its own or the frame must still reach the corner.
    bool CanJoin(const TOutFrame& last, size_t index, const std::vector<uint32_t>& shown) const {
        const TAnimationPicture& picture = animation_.Pictures[index];
        if (!picture.Comments.empty() || !Reached() || last.DelayMs + picture.DelayMs > kMaxDelayMs) return false;
        const std::vector<uint32_t>& pixels = pictures_.Of(index);
        // Exact, showing is being equal: compared a block at a time.
        if (lossy_ == 0) return std::equal(shown.begin(), shown.end(), pixels.begin());
        for (size_t p = 0; p < pixels_; ++p)
            if (!Shows(shown[p], pixels[p], lossy_)) return false;
        return true;
    }

    // What picture index must paint over base, its rectangle holding at least
    // reach; none when it cannot be. The first frame keeps the first key colour,
    // what a viewer shows behind the animation.
    std::optional<TFramePlan> PlanPicture(size_t index, const std::vector<uint32_t>& base, const TRect* reach,
                                          const TRect* within = nullptr) const {
        const bool keyed = FirstKeyed(index);
        TRect area = keyed ? corner_ : TRect{};
        if (reach != nullptr) area = area.IsEmpty() ? *reach : UnionRect(area, *reach);
        std::optional<TFramePlan> plan =
            PlanFrame(pictures_.Of(index), base, animation_.Width, within != nullptr ? *within : screen_,
                      lossy_, area.IsEmpty() ? nullptr : &area);
        if (plan && keyed) plan->NeedsTransparent = true;
        return plan;
    }

    bool FirstKeyed(size_t index) const { return index == 0 && animation_.FirstKey != clNone; }

    // The plan of picture index coded; none when it takes more than limit bytes.
    std::optional<TOutFrame> CodePlan(const TFramePlan& plan, size_t index, bool thorough, int64_t limit = INT64_MAX,
                                      std::optional<TCodedFrame> quick = std::nullopt) const {
        const bool keyed = FirstKeyed(index);
        std::optional<TOutFrame> frame = CodeBest(plan, thorough && thorough_, keyed, limit, std::move(quick));
        if (frame) {
            frame->Picture = index;
            frame->Keyed = frame->Keyed || keyed;
        }
        return frame;
    }

    std::optional<TOutFrame> TryPicture(size_t index, const std::vector<uint32_t>& base, const TRect* reach,
                                        bool thorough = true) const {
        const std::optional<TFramePlan> plan = PlanPicture(index, base, reach);
        if (!plan) return std::nullopt;
        return CodePlan(*plan, index, thorough);
    }

    TOutFrame CodePicture(size_t index, const std::vector<uint32_t>& base, const TRect* reach) const {
        std::optional<TOutFrame> frame = TryPicture(index, base, reach);
        if (!frame) throw EInvalidGraphicOperation(SOptimizeTooManyColors);
        return std::move(*frame);
    }

    // Where picture is clear over an opaque screen: what a disposal must clear.
    TRect MustClear(size_t index, const std::vector<uint32_t>& screen) const {
        TRect area;
        const TRect clear = clearAreas_[index];
        if (clear.IsEmpty()) return area;
        const std::vector<uint32_t>& picture = pictures_.Of(index);
        for (int y = clear.Top; y < clear.Bottom; ++y)
            for (int x = clear.Left; x < clear.Right; ++x) {
                const size_t p = static_cast<size_t>(y) * static_cast<size_t>(animation_.Width) + static_cast<size_t>(x);
                if (IsClear(picture[p]) && !IsClear(screen[p])) area = UnionRect(area, TRect{x, y, x + 1, y + 1});
            }
        return area;
    }

    // A viewer that plays the animation again may draw the first frame over the
    // last: where the first picture is clear, the last frame is cleared after it.
    void ClearBeforeComingRound(TOutFrame& last, const std::vector<uint32_t>& before,
                                const std::vector<uint32_t>& shown) const {
        const TRect mustClear = MustClear(0, shown);
        if (mustClear.IsEmpty()) return;
        const TRect wider = UnionRect(last.Area, mustClear);
        if (wider != last.Area) {
            std::optional<TOutFrame> grown = TryPicture(last.Picture, before, &wider);
            if (!grown) return;
            grown->DelayMs = last.DelayMs;
            grown->Comments = last.Comments;
            last = std::move(*grown);
        }
        last.Disposal = kClears;
    }

    // The frame over the best of the screens the frame before may leave: itself,
    // its rectangle cleared (grown to what must be cleared, when it falls short),
    // or the screen from before it. before becomes the screen chosen.
    TOutFrame NextFrame(TOutFrame& last, size_t index, std::vector<uint32_t>& before, const std::vector<uint32_t>& shown) {
        const TRect* reach = Reached() ? nullptr : &corner_;
        std::optional<TOutFrame> grown;
        std::vector<uint32_t>& cleared = cleared_;
        cleared.assign(shown.begin(), shown.end());
        const TRect mustClear = MustClear(index, shown);
        if (!mustClear.IsEmpty() && UnionRect(last.Area, mustClear) != last.Area) {
            const TRect wider = UnionRect(last.Area, mustClear);
            grown = TryPicture(last.Picture, before, &wider, false);
            if (grown) {
                cleared = before;
                Show(*grown, cleared);
            }
        }
        const TRect clearedArea = grown ? grown->Area : last.Area;
        for (int y = clearedArea.Top; y < clearedArea.Bottom; ++y)
            std::fill_n(cleared.begin() + static_cast<std::ptrdiff_t>(y) * animation_.Width + clearedArea.Left,
                        clearedArea.Width(), kClearPixel);
        const int64_t growth = grown ? grown->Bytes() - last.Bytes() : 0;
        // The three screens differ from shown only inside the rectangles the
        // frame before took and gave back: beyond those and what changed over
        // shown, no screen needs looking at.
        const std::optional<TRect> changed = ChangedRect(pictures_.Of(index), shown, animation_.Width, screen_, lossy_);
        const TRect within = changed ? UnionRect(*changed, UnionRect(clearedArea, last.Area)) : screen_;
        struct TScreen {
            TFrameDisposal disposal;
            const std::vector<uint32_t>* pixels;
            int64_t extra;
        };
        const std::array<TScreen, 3> screens = {
            {{kStays, &shown, 0}, {kClears, &cleared, growth}, {kRestores, &before, 0}}};
        // Weighed with the first way of coding (a screen stops once it is well
        // behind the best so far); those close to the best again with the
        // shortest, each stopping once it is longer than the best.
        std::array<std::optional<TFramePlan>, 3> plans;
        std::array<std::optional<TOutFrame>, 3> quick;
        int64_t quickBest = -1;
        for (size_t k = 0; k < screens.size(); ++k) {
            // With no clear pixel, the picture is painted all over the cleared
            // rectangle: that screen's frame paints every pixel the kept
            // screen's does and more, in a rectangle no smaller, at a cost no
            // lower (see OutdoneBefore); it need not be planned.
            if (screens[k].disposal == kClears && clearAreas_[index].IsEmpty()) continue;
            plans[k] = PlanPicture(index, *screens[k].pixels, reach, &within);
            if (!plans[k]) continue;
            // A screen that asks for the same frame as one before, at no lower
            // cost of its own, cannot do better.
            bool repeats = false;
            for (size_t j = 0; j < k && !repeats; ++j)
                repeats = plans[j] && screens[j].extra <= screens[k].extra && SamePlan(*plans[j], *plans[k]);
            if (repeats) {
                plans[k].reset();
                continue;
            }
            // Nor, hardly ever, one that paints no fewer pixels in no smaller a
            // rectangle: not coding those cost muybridge's frames 72 bytes of
            // 351,892 (the screen recording came out 236 bytes smaller) and
            // saved a sixth of the time.
            if (OutdoneBefore(plans, screens, k)) continue;
            const int64_t limit = quickBest < 0 ? INT64_MAX : Within(quickBest) - screens[k].extra;
            if (limit < 0) continue;
            quick[k] = CodePlan(*plans[k], index, false, limit);
            if (!quick[k]) continue;
            const int64_t bytes = quick[k]->Bytes() + screens[k].extra;
            if (quickBest < 0 || bytes < quickBest) quickBest = bytes;
        }
        if (quickBest < 0) throw EInvalidGraphicOperation(SOptimizeTooManyColors);
        std::optional<TOutFrame> best;
        const TScreen* bestScreen = nullptr;
        int64_t bestBytes = 0;
        for (size_t k = 0; k < screens.size(); ++k) {
            if (!quick[k] || quick[k]->Bytes() + screens[k].extra > Within(quickBest)) continue;
            // The quick coding with the shared table is where the thorough one starts.
            std::optional<TCodedFrame> first;
            if (thorough_ && quick[k]->Shared) first = std::move(quick[k]->Coded);
            std::optional<TOutFrame> frame =
                thorough_ ? CodePlan(*plans[k], index, true, best ? bestBytes - screens[k].extra : INT64_MAX, std::move(first))
                          : std::move(quick[k]);
            if (!frame) continue;
            const int64_t bytes = frame->Bytes() + screens[k].extra;
            if (!best || bytes < bestBytes) {
                best = std::move(frame);
                bestScreen = &screens[k];
                bestBytes = bytes;
            }
        }
        if (bestScreen->disposal == kClears && grown) {
            grown = TryPicture(last.Picture, before, &grown->Area);
            grown->DelayMs = last.DelayMs;
            grown->Comments = last.Comments;
            last = std::move(*grown);
        }
        last.Disposal = bestScreen->disposal;
        // The screens differ from shown only where the frame before was drawn
        // (and, cleared, where it was grown), so kept, only that is copied.
        if (bestScreen->pixels == &shown)
            CopyArea(shown, before, last.Area, animation_.Width);
        else if (bestScreen->pixels != &before)
            before = *bestScreen->pixels;
        return std::move(*best);
    }

    // The plan coded with the shared table and with one of its own; the shorter,
    // none when both take more than limit bytes (data and table). Thorough: the
    // tables that come close the first way are tried every way. quick: the plan
    // coded the first way with the shared table, when that was done before.
    std::optional<TOutFrame> CodeBest(const TFramePlan& plan, bool thorough, bool firstKeyed, int64_t limit,
                                      std::optional<TCodedFrame> quick = std::nullopt) const {
        TOutFrame local;
        local.Area = plan.Area;
        local.Local = MakeTable(plan.Colors, plan.NeedsTransparent, animation_.FirstKey);
        const int64_t tableBytes = local.Local.TableBytes();
        const auto dataLimit = [](int64_t bytes) { return bytes < 0 ? size_t{0} : static_cast<size_t>(bytes); };
        const bool sharedFits =
            shared_ != nullptr && (!firstKeyed || shared_->TransparentColor == static_cast<uint32_t>(animation_.FirstKey));
        std::optional<TCodedFrame> common =
            quick        ? std::move(quick)
            : sharedFits ? CodeFrame(plan, *shared_, OwnIndices(plan, *shared_), lossy_, {}, dataLimit(limit))
                         : std::nullopt;
        if (common) limit = std::min<int64_t>(limit, Within(static_cast<int64_t>(common->Data.size())));
        // Exact, the coder makes the same strings whatever the indices are (until
        // the table starts over): the shared table's coding foretells the bytes
        // of a table of the frame's own, which is coded only where it would win.
        // Otherwise, with no smaller code size, it could only add its bytes.
        const int ownCodeSize = CodeSizeFor(plan.Colors.size() + (plan.NeedsTransparent ? 1 : 0));
        const bool foreseen = common && lossy_ == 0 && !common->StartedOver;
        const int64_t foretold = foreseen ? CodedBytes(common->Strings, ownCodeSize) + tableBytes : 0;
        const bool ownMayWin = !common || (foreseen ? foretold < static_cast<int64_t>(common->Data.size())
                                                    : lossy_ > 0 || ownCodeSize < common->Data.front());
        std::optional<TCodedFrame> own =
            ownMayWin ? CodeFrame(plan, local.Local, OwnIndices(plan, local.Local), lossy_, {}, dataLimit(limit - tableBytes))
                      : std::nullopt;
        if (!own && !common) return std::nullopt;
        const auto ownBytes = [&] { return static_cast<int64_t>(own->Data.size()) + tableBytes; };
        if (thorough) {
            // Each refined only when it may still win.
            const int64_t quickBest = std::min(own ? ownBytes() : INT64_MAX,
                                               common ? static_cast<int64_t>(common->Data.size()) : INT64_MAX);
            if (common && static_cast<int64_t>(common->Data.size()) <= Within(quickBest))
                common = CodeShortest(plan, *shared_, lossy_, std::move(*common));
            if (own && ownBytes() <= Within(quickBest)) own = CodeShortest(plan, local.Local, lossy_, std::move(*own));
        }
        local.OwnBytes = own         ? ownBytes()
                         : ownMayWin ? limit + 1
                         : foreseen  ? foretold
                                     : static_cast<int64_t>(common->Data.size()) + tableBytes;
        if (common && (!own || static_cast<int64_t>(common->Data.size()) <= ownBytes())) {
            local.Coded = std::move(*common);
            local.Local = TFrameTable{};
            local.Shared = true;
        } else {
            local.Coded = std::move(*own);
        }
        const int transparent = local.TableIn(shared_).Transparent;
        local.Keyed = std::find(local.Coded.Chosen.begin(), local.Coded.Chosen.end(), transparent) !=
                      local.Coded.Chosen.end();
        return local;
    }

    // What the screen shows once frame is drawn over it.
    void Show(const TOutFrame& frame, std::vector<uint32_t>& screen) const {
        const TFrameTable& table = frame.TableIn(shared_);
        size_t i = 0;
        for (int y = frame.Area.Top; y < frame.Area.Bottom; ++y) {
            uint32_t* row = &screen[static_cast<size_t>(y) * static_cast<size_t>(animation_.Width)];
            for (int x = frame.Area.Left; x < frame.Area.Right; ++x, ++i) {
                const int index = frame.Coded.Chosen[i];
                if (index != table.Transparent) row[x] = table.Colors[static_cast<size_t>(index)];
            }
        }
    }

    const TAnimationPictures& animation_;
    const int lossy_;
    const bool clearBeforeLoop_;
    const TFrameTable* shared_;
    const bool thorough_;  // false: each frame coded only the first way, for a quick measure
    const size_t pixels_;
    // The writer sizes the screen to the frames: some frame must reach its corner.
    const TRect corner_;
    const TRect screen_;
    mutable TPictureColours pictures_;
    std::vector<uint32_t> cleared_;  // the screen with the frame before cleared, kept from frame to frame
    const std::vector<TRect> clearAreas_;  // per picture, around its clear pixels
    int reachRight_ = 0;
    int reachBottom_ = 0;
};

int64_t TotalBytes(const std::vector<TOutFrame>& frames, const TFrameTable* shared) {
    int64_t total = 0;
    bool sharedUsed = false;
    for (const TOutFrame& f : frames) {
        total += f.Bytes();
        sharedUsed = sharedUsed || f.Shared;
    }
    return total + (sharedUsed ? shared->TableBytes() : 0);
}

TGIFColorMap ColorMapOf(const TFrameTable& table) {
    TGIFColorMap map;
    map.Count = static_cast<int32_t>(table.Colors.size());
    for (size_t i = 0; i < table.Colors.size(); ++i) {
        const uint32_t c = table.Colors[i];
        map.Entries[i][0] = static_cast<uint8_t>(c);
        map.Entries[i][1] = static_cast<uint8_t>(c >> 8);
        map.Entries[i][2] = static_cast<uint8_t>(c >> 16);
    }
    return map;
}

void WriteFrames(const std::vector<TOutFrame>& frames, const TFrameTable* shared, TGIFImage& image) {
    const bool sharedUsed =
        std::any_of(frames.begin(), frames.end(), [](const TOutFrame& f) { return f.Shared; });
    image.FreeFrames();
    bool takenAway = false;
    TGIFData& data = *image.SharedData;
    data.GlobalColors = sharedUsed ? ColorMapOf(*shared) : TGIFColorMap{};
    data.ColorBits = sharedUsed ? static_cast<uint8_t>(shared->TableBits()) : 0;
    for (const TOutFrame& out : frames) {
        image.FrameList->Add(std::make_unique<TGIFFrame>(&image));
        TGIFFrame& frame = *image.FrameAt(image.FrameCount() - 1);
        frame.Placement = TPoint{out.Area.Left, out.Area.Top};
        TGIFItem& item = *frame.Item;
        item.Extent = TPoint{out.Area.Width(), out.Area.Height()};
        const TFrameTable& table = out.TableIn(shared);
        item.Colors = ColorMapOf(table);
        item.ColorBits = static_cast<uint8_t>(table.TableBits());
        item.CodeStream = std::make_unique<TMemoryStream>();
        item.CodeStream->WriteBuffer(out.Coded.Data.data(), static_cast<int64_t>(out.Coded.Data.size()));
        frame.HasLocalColors = !out.Shared;
        frame.KeyColor = out.Keyed ? static_cast<TColor>(table.TransparentColor) : clNone;
        frame.DelayMs = static_cast<uint16_t>(out.DelayMs);
        // Code 0 leaves the frame as 1 does, but some readers take a frame
        // without a code of its own to repeat the code of the frame before: after
        // a frame taken away (2 or 3), a frame that stays says so.
        frame.Disposal = out.Disposal == kStays && takenAway ? kLeftInPlace : out.Disposal;
        takenAway = takenAway || out.Disposal != kStays;
        if (out.Comments != nullptr) {
            TStringList lines;
            for (const std::string& line : *out.Comments) lines.Add(line);
            frame.SetCommentLines(lines);
        }
    }
    if (image.FrameCount() > 1 || image.SignatureVersion == sgNone) image.SignatureVersion = sg89a;
    image.SelectedFrame = image.FrameCount() > 0 ? 0 : -1;
}

}  // namespace

// The frames with the shared table where it serves (each frame may take a table
// of its own where that is smaller), unless own tables alone come out smaller:
// measured quickly first, and only as far as they can still win.
void EncodeOptimizedFrames(const TAnimationPictures& pictures, const TOptimizeOptions& options, TGIFImage& image) {
    if (pictures.Pictures.empty() || pictures.Width <= 0 || pictures.Height <= 0)
        throw EInvalidGraphicOperation(SNoGIFDataToWrite);
    TPictureColours colours(pictures);
    const TFrameTable byUse = SharedTable(pictures, colours);
    const std::vector<TOutFrame> shared = *TOptimizer(pictures, options, &byUse, true).Run();
    const int64_t sharedBytes = TotalBytes(shared, &byUse);
    // The frames that took the shared table, with their own instead, tell
    // whether own tables alone come anywhere near.
    int64_t ownEstimate = 0;
    for (const TOutFrame& f : shared) ownEstimate += f.Shared ? f.OwnBytes : f.Bytes();
    std::optional<std::vector<TOutFrame>> ownOnly;
    if (ownEstimate < sharedBytes)
        ownOnly = TOptimizer(pictures, options, nullptr, false).Run(sharedBytes * 11 / 10);
    if (ownOnly) ownOnly = TOptimizer(pictures, options, nullptr, true).Run(sharedBytes - 1);
    if (ownOnly)
        WriteFrames(*ownOnly, nullptr, image);
    else
        WriteFrames(shared, &byUse, image);
}

}  // namespace zelk
