// The refined palette: see RefinedPalette.h for the road of the pixels.
#include "colour/RefinedPalette.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace zelk {

namespace {

// Luma as television weighs it; the colour differences count for less,
// since the eye resolves them more coarsely. Weighed at 0.5 they cost the
// gradients of animations 0.2 dB of plain error and at 0.85 the photographs
// as much, against 0.7.
constexpr float kLumaRed = 0.299f, kLumaGreen = 0.587f, kLumaBlue = 0.114f;
constexpr float kChromaWeight = 0.7f;

// Palette indices are stored in a uint8_t by the mapper and in the output rows, so a larger
// palette could not be addressed.
constexpr int kMaxColours = 256;
// Refinement stops when a round removes less than this share of the error.
constexpr double kSettled = 1e-3;

// Rounds to the nearest whole level, a half going up (127.5 gives 128). The clamp runs before the
// cast, so a value just outside 0 .. 255 cannot wrap round to the far end.
uint8_t ChannelOf(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

// The luma weights add up to 1, so a gray has both colour differences at about 0. Green needs no
// coordinate of its own, since it follows from the other three values. Pure red (255, 0, 0) has
// luma 76.2 and becomes about (76.2, 125.1, -53.4).
TColourPoint PointOf(float red, float green, float blue) {
    const float luma = kLumaRed * red + kLumaGreen * green + kLumaBlue * blue;
    return TColourPoint{luma, kChromaWeight * (red - luma), kChromaWeight * (blue - luma)};
}

// Point i belongs to colour i, so an index found among the points is a palette index as it stands.
std::vector<TColourPoint> PointsOf(const std::vector<TRgb>& colours) {
    std::vector<TColourPoint> points;
    points.reserve(colours.size());
    for (TRgb c : colours) points.push_back(PointOf(c));
    return points;
}

// ---- the fine histogram -------------------------------------------------------------

TRgb TFineHistogram::TCell::Mean() const {
    // Count must be above zero. The sums come from colours that share their upper bits, so the
    // rounded mean lies between the smallest and largest of them and falls in the same cell again.
    // The code that clears slots through CellOf(Mean()) depends on this.
    const double n = static_cast<double>(Count);
    return RgbOf(ChannelOf(static_cast<double>(Red) / n), ChannelOf(static_cast<double>(Green) / n),
                 ChannelOf(static_cast<double>(Blue) / n));
}

// One slot for each possible cell: 0 means the cell holds nothing, any other value is the position
// in cells_ plus one.
TFineHistogram::TFineHistogram() : slotOfCell_(size_t{1} << (3 * kCellBits), 0) {}

// Keeps the top kCellBits bits of each channel and packs them with red highest and blue lowest,
// which gives a number below the size of slotOfCell_.
uint32_t TFineHistogram::CellOf(TRgb colour) {
    constexpr int kDrop = 8 - kCellBits;
    return (RedOf(colour) >> kDrop) << (2 * kCellBits) | (GreenOf(colour) >> kDrop) << kCellBits |
           BlueOf(colour) >> kDrop;
}

// Resets just the slots in use instead of sweeping the whole table. The slots are found through
// the cells, so this has to happen before cells_ is emptied; otherwise stale slots would point at
// cells that are gone.
void TFineHistogram::Clear() {
    for (const TCell& c : cells_) slotOfCell_[CellOf(c.Mean())] = 0;
    cells_.clear();
    pixels_ = 0;
    exactFits_ = true;
    exact_.clear();
    exactCounts_.clear();
    exactSlots_.fill(0);
}

// Gives the position of the colour in exact_, entering it with a count of 0 if it is new, or -1 if
// it is new and the list is full. Slots hold the position plus one, so 0 can mark a free slot.
// Probing ends at a match or a free slot, so kExactLimit has to stay below kExactSlots.
int TFineHistogram::NoteExact(TRgb colour) {
    uint32_t slot = (colour * 2654435761u) >> (32 - 10);
    for (; exactSlots_[slot] != 0; slot = (slot + 1) % kExactSlots)
        if (exact_[exactSlots_[slot] - 1] == colour) return static_cast<int>(exactSlots_[slot] - 1);
    // Tested after the probing, so a colour already listed is still found when the list is full.
    if (exact_.size() == kExactLimit) return -1;
    exact_.push_back(colour);
    exactCounts_.push_back(0);
    exactSlots_[slot] = static_cast<uint32_t>(exact_.size());
    return static_cast<int>(exact_.size() - 1);
}

// Changes the cells although it is const, because Cells() builds them on demand. The sums are 64
// bits wide since count is, so large flat areas do not overflow them.
void TFineHistogram::AddToCell(TRgb colour, uint64_t count) const {
    const uint32_t red = RedOf(colour), green = GreenOf(colour), blue = BlueOf(colour);
    // A reference into slotOfCell_, not into cells_, so it stays valid when emplace_back below
    // moves the cells.
    uint32_t& slot = slotOfCell_[CellOf(colour)];
    if (slot == 0) {
        cells_.emplace_back();
        // The size after the insertion is the new cell's position plus one, the form that the
        // slots hold.
        slot = static_cast<uint32_t>(cells_.size());
    }
    TCell& c = cells_[slot - 1];
    c.Count += count;
    c.Red += red * count;
    c.Green += green * count;
    c.Blue += blue * count;
}

// The cells of the exact colours counted so far, made anew.
void TFineHistogram::CellsOfExactColours() const {
    // The old cells must give up their slots before they are dropped, as in Clear; otherwise
    // AddToCell would follow a slot to a cell that no longer exists.
    for (const TCell& c : cells_) slotOfCell_[CellOf(c.Mean())] = 0;
    cells_.clear();
    for (size_t i = 0; i < exact_.size(); ++i) AddToCell(exact_[i], exactCounts_[i]);
}

// While the exact list holds, each call builds the cells again, which ends the life of references
// and iterators into the earlier result. It also writes to members, so two threads must not call
// it on one histogram at the same time.
const std::vector<TFineHistogram::TCell>& TFineHistogram::Cells() const {
    if (exactFits_) CellsOfExactColours();
    return cells_;
}

// Counts by exact colour until a new colour finds the list full, then goes over to cells for good;
// only Clear brings the exact mode back.
void TFineHistogram::AddRun(TRgb colour, uint64_t count) {
    pixels_ += count;
    if (exactFits_) {
        const int exact = NoteExact(colour);
        if (exact >= 0) {
            exactCounts_[static_cast<size_t>(exact)] += count;
            return;
        }
        exactFits_ = false;
        // Carries what was counted exactly over to the cells. It has to come before the AddToCell
        // below, because it empties cells_ first and would lose the new run.
        CellsOfExactColours();
    }
    AddToCell(colour, count);
}

// Runs of one colour are common (flat areas, screen pictures): they are
// counted once.
template <typename TLayout>
void TFineHistogram::AddRow(const uint8_t* pixels, int width) {
    // The starting value is not compared with a pixel while runLength is 0, so a first black pixel
    // still begins a run of its own.
    TRgb run = 0;
    uint64_t runLength = 0;
    for (int x = 0; x < width; ++x, pixels += TLayout::kBytes) {
        // A pixel that is not opaque is left out but does not end the run: red, red, clear, red is
        // counted as one run of three reds.
        if (!TLayout::Opaque(pixels)) continue;
        const TRgb colour = TLayout::Rgb(pixels);
        if (runLength > 0 && colour == run) {
            ++runLength;
            continue;
        }
        if (runLength > 0) AddRun(run, runLength);
        run = colour;
        runLength = 1;
    }
    // The loop hands over a run only when another colour follows, so the last one is still pending
    // here. A row without opaque pixels adds nothing.
    if (runLength > 0) AddRun(run, runLength);
}

// The template's body is in this unit, so other units can link only the layouts instantiated here;
// a new pixel layout needs its own line.
template void TFineHistogram::AddRow<TBgr24Pixels>(const uint8_t*, int);
template void TFineHistogram::AddRow<TColorRefPixels>(const uint8_t*, int);

void TFineHistogram::AddRows(const TBitmapInfoHeader& header, const TPixelRows& rows) {
    for (int y = 0; y < header.biHeight; ++y) AddRow<TBgr24Pixels>(rows.Row(y), header.biWidth);
}

// ---- nearest colours ---------------------------------------------------------------

TPaletteSearch::TPaletteSearch(const std::vector<TColourPoint>& points) : points_(points) {
    // For each colour, lists the nearest other colours in order of distance. Row i of neighbours_
    // starts at i * listed_, and with fewer than two colours the rows are empty.
    const size_t count = points_.size();
    const size_t others = count > 0 ? count - 1 : 0;
    listed_ = std::min(kListed, others);
    neighbours_.resize(count * listed_);
    std::vector<TNeighbour> all(others);
    const auto nearer = [](const TNeighbour& a, const TNeighbour& b) {
        // Equal distances are ordered by index, so the lists come out the same whatever the
        // sorting routine does with ties.
        return a.Distance < b.Distance || (a.Distance == b.Distance && a.Index < b.Index);
    };
    for (size_t i = 0; i < count; ++i) {
        size_t n = 0;
        // Real distances are kept, not squared ones, because the triangle inequality that Nearest
        // uses does not hold for squares.
        for (size_t j = 0; j < count; ++j)
            if (j != i) all[n++] = TNeighbour{std::sqrt(Distance2(points_[i], points_[j])), static_cast<int>(j)};
        std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(listed_), all.end(), nearer);
        std::copy_n(all.begin(), listed_, neighbours_.begin() + static_cast<ptrdiff_t>(i * listed_));
    }
}

// Needs at least one point. The strict comparison leaves a tie with the lower index, the same rule
// as in Nearest, so both ways of searching agree.
int TPaletteSearch::NearestOfAll(const TColourPoint& p, float* distance2) const {
    int best = 0;
    float bestDistance2 = Distance2(p, points_[0]);
    for (size_t j = 1; j < points_.size(); ++j) {
        const float d2 = Distance2(p, points_[j]);
        if (d2 < bestDistance2) {
            bestDistance2 = d2;
            best = static_cast<int>(j);
        }
    }
    if (distance2 != nullptr) *distance2 = bestDistance2;
    return best;
}

// By the triangle inequality a colour j lies at least D(guess, j) - D(p, guess)
// from p; once that exceeds the best distance found, so do all colours after j.
// The reach is widened by a hair so that rounding never hides a colour as near
// as the best: the answer then does not depend on the guess.
int TPaletteSearch::Nearest(const TColourPoint& p, int guess, float* distance2) const {
    // The guess must be a valid index. A good one makes fromGuess small, and the walk along its
    // neighbours then ends after a few steps.
    float bestDistance2 = Distance2(p, points_[static_cast<size_t>(guess)]);
    int best = guess;
    const float fromGuess = std::sqrt(bestDistance2);
    constexpr float kHair = 1e-3f;
    // Reach is D(p, guess) plus the best distance, and the two are equal at the start. With p at 3
    // from the guess it is 6.001; a neighbour 5 from the guess that lies 2 from p cuts it to
    // 5.001, so a next neighbour at 5.2 ends the search.
    float reach = fromGuess + fromGuess + kHair;
    const TNeighbour* row = neighbours_.data() + static_cast<size_t>(guess) * listed_;
    size_t k = 0;
    // Leaving because of the reach proves the answer. Leaving because the list ran out does not,
    // unless the list and the guess together cover the whole palette; that is what the test after
    // the loop decides.
    for (; k < listed_ && row[k].Distance <= reach; ++k) {
        const float d2 = Distance2(p, points_[static_cast<size_t>(row[k].Index)]);
        if (d2 < bestDistance2 || (d2 == bestDistance2 && row[k].Index < best)) {
            bestDistance2 = d2;
            best = row[k].Index;
            reach = fromGuess + std::sqrt(bestDistance2) + kHair;
        }
    }
    // Colours beyond the list may still be in reach.
    if (k == listed_ && listed_ + 1 < points_.size()) return NearestOfAll(p, distance2);
    if (distance2 != nullptr) *distance2 = bestDistance2;
    return best;
}

// The median, over the colours, of the distance to the nearest other colour, so a few isolated or
// doubled colours hardly move it. A palette of 256 takes the value at position 128 in ascending
// order. Fewer than two colours have no gap and give 0.
float TPaletteSearch::TypicalGap() const {
    const size_t count = points_.size();
    if (count < 2) return 0;
    std::vector<float> nearest(count);
    // The first entry of a colour's row is its nearest neighbour, since the rows are sorted.
    for (size_t i = 0; i < count; ++i) nearest[i] = neighbours_[i * listed_].Distance;
    std::nth_element(nearest.begin(), nearest.begin() + static_cast<ptrdiff_t>(count / 2), nearest.end());
    return nearest[count / 2];
}

// ---- building the palette ---------------------------------------------------------------

namespace {

// A cell as a weighted point, with its exact channel sums for the means.
struct TWeightedCell {
    TColourPoint Point;
    // The number of pixels in the cell.
    double Weight;
    // Sums over those pixels, not means, so that adding up cells loses nothing to rounding.
    double Red, Green, Blue;
};

// A box of cells (a range of the cell order) and its moments in comparison space.
struct TBox {
    // The range is half open and counts positions in the order array, not cell numbers.
    size_t Begin = 0, End = 0;
    double Weight = 0;
    // Sum is weight times value and Squares is weight times value squared, per axis. Together with
    // Weight they give the spread without another pass over the cells.
    double Sum[3] = {0, 0, 0};
    double Squares[3] = {0, 0, 0};

    // The weighted squared distance of the cells from their mean, over the three axes. Two cells
    // of weight 1 at 0 and 10 on one axis give 100 - 10 * 10 / 2 = 50, which is 25 for each.
    double Error() const {
        if (Weight <= 0) return 0;
        return (Squares[0] + Squares[1] + Squares[2]) -
               (Sum[0] * Sum[0] + Sum[1] * Sum[1] + Sum[2] * Sum[2]) / Weight;
    }
    // Divides by Weight without a test: SplitBox is called for boxes with an error above zero, and
    // those have weight. On a tie the lower axis wins.
    int WidestAxis() const {
        int axis = 0;
        double widest = -1;
        for (int a = 0; a < 3; ++a) {
            const double spread = Squares[a] - Sum[a] * Sum[a] / Weight;
            if (spread > widest) {
                widest = spread;
                axis = a;
            }
        }
        return axis;
    }
};

float Coordinate(const TColourPoint& p, int axis) { return axis == 0 ? p.L : axis == 1 ? p.A : p.B; }

void AddToBox(TBox& box, const TWeightedCell& cell) {
    const double w = cell.Weight;
    for (int a = 0; a < 3; ++a) {
        const double v = Coordinate(cell.Point, a);
        box.Sum[a] += w * v;
        box.Squares[a] += w * v * v;
    }
    box.Weight += w;
}

// Sums the range anew instead of subtracting one half from the whole, so rounding errors do not
// pile up from split to split.
TBox BoxOf(const std::vector<TWeightedCell>& cells, const std::vector<uint32_t>& order, size_t begin, size_t end) {
    TBox box;
    box.Begin = begin;
    box.End = end;
    for (size_t i = begin; i < end; ++i) AddToBox(box, cells[order[i]]);
    return box;
}

// Splits the box along its widest axis where the two halves keep the least
// error: there the halves' sums, squared and divided by their weights, add up
// to the most.
std::pair<TBox, TBox> SplitBox(const TBox& box, const std::vector<TWeightedCell>& cells, std::vector<uint32_t>& order) {
    const int axis = box.WidestAxis();
    // Sorts the box's own range and nothing else, so the ranges of the other boxes stay true.
    // Breaking ties by cell number makes the order, and with it the palette, independent of the
    // sorting routine.
    std::sort(order.begin() + static_cast<ptrdiff_t>(box.Begin), order.begin() + static_cast<ptrdiff_t>(box.End),
              [&](uint32_t a, uint32_t b) {
                  const float ca = Coordinate(cells[a].Point, axis), cb = Coordinate(cells[b].Point, axis);
                  return ca < cb || (ca == cb && a < b);
              });
    TBox left;
    // With at least two cells in the box, this start leaves a cell on either side even if the loop
    // ends early.
    size_t bestCut = box.Begin + 1;
    double bestScore = -1;
    for (size_t cut = box.Begin + 1; cut < box.End; ++cut) {
        // Moves one more cell to the left half; the right half is what remains of the box's
        // totals, so a single pass scores all the cuts.
        AddToBox(left, cells[order[cut - 1]]);
        const double rightWeight = box.Weight - left.Weight;
        if (rightWeight <= 0) break;
        double score = 0;
        for (int a = 0; a < 3; ++a) {
            const double right = box.Sum[a] - left.Sum[a];
            // For weights of 1 at 0, 1 and 10, cutting after the first scores 0 + 121 / 2 = 60.5
            // and after the second 1 / 2 + 100 = 100.5, so the two near values stay together. All
            // three axes count here, though the cells are sorted along one.
            score += left.Sum[a] * left.Sum[a] / left.Weight + right * right / rightWeight;
        }
        if (score > bestScore) {
            bestScore = score;
            bestCut = cut;
        }
    }
    return {BoxOf(cells, order, box.Begin, bestCut), BoxOf(cells, order, bestCut, box.End)};
}

// Starts from one box over all the cells and keeps splitting the one with the greatest error.
// Boxes of a single cell or without error are passed over, so the result may hold fewer than
// wanted.
std::vector<TBox> SplitByVariance(const std::vector<TWeightedCell>& cells, std::vector<uint32_t>& order, int wanted) {
    std::vector<TBox> boxes{BoxOf(cells, order, 0, cells.size())};
    while (static_cast<int>(boxes.size()) < wanted) {
        size_t worst = boxes.size();
        double worstError = 0;
        for (size_t b = 0; b < boxes.size(); ++b)
            if (boxes[b].End - boxes[b].Begin > 1 && boxes[b].Error() > worstError) {
                worstError = boxes[b].Error();
                worst = b;
            }
        if (worst == boxes.size()) break;
        auto [first, second] = SplitBox(boxes[worst], cells, order);
        // One half takes the old place and the other goes to the end; the boxes still cover the
        // order array without gaps or overlaps.
        boxes[worst] = first;
        boxes.push_back(second);
    }
    return boxes;
}

// Gathers cells by their channel sums. Point and Rounded divide by Weight, so at least one cell
// must have been added before they are called.
struct TCentroid {
    double Red = 0, Green = 0, Blue = 0, Weight = 0;
    void Add(const TWeightedCell& cell) {
        Red += cell.Red;
        Green += cell.Green;
        Blue += cell.Blue;
        Weight += cell.Weight;
    }
    // PointOf is linear, so the point of the mean colour is also the mean of the points, apart
    // from rounding. That is why averaging in red, green and blue still lowers the error in
    // comparison space.
    TColourPoint Point() const {
        return PointOf(static_cast<float>(Red / Weight), static_cast<float>(Green / Weight),
                       static_cast<float>(Blue / Weight));
    }
    TRgb Rounded() const { return RgbOf(ChannelOf(Red / Weight), ChannelOf(Green / Weight), ChannelOf(Blue / Weight)); }
};

// Keeps the order of Cells(), so a cell's number means the same in order and assigned.
std::vector<TWeightedCell> WeightedCells(const TFineHistogram& histogram) {
    std::vector<TWeightedCell> cells;
    cells.reserve(histogram.Cells().size());
    for (const TFineHistogram::TCell& c : histogram.Cells()) {
        const double n = static_cast<double>(c.Count);
        const auto red = static_cast<double>(c.Red), green = static_cast<double>(c.Green),
                   blue = static_cast<double>(c.Blue);
        cells.push_back(TWeightedCell{PointOf(static_cast<float>(red / n), static_cast<float>(green / n),
                                              static_cast<float>(blue / n)),
                                      n, red, green, blue});
    }
    return cells;
}

// Lloyd's rounds: every cell goes to its nearest mean, every mean moves to the
// centre of its cells, until a round gains little. A mean left without cells
// stays where it was.
std::vector<TCentroid> RefineMeans(const std::vector<TWeightedCell>& cells, std::vector<TCentroid> means,
                                   std::vector<int>& assigned, int rounds) {
    // Negative means that no round has been measured yet, so the first round cannot stop the loop.
    double lastError = -1;
    for (int round = 0; round < rounds; ++round) {
        std::vector<TColourPoint> points;
        points.reserve(means.size());
        for (const TCentroid& m : means) points.push_back(m.Point());
        // Built anew in each round because the means have moved and the neighbour lists with them.
        const TPaletteSearch search(points);
        std::vector<TCentroid> next(means.size());
        double error = 0;
        for (size_t i = 0; i < cells.size(); ++i) {
            float d2 = 0;
            // The mean from the round before serves as the guess. Few cells change hands in late
            // rounds, so the search is short; the caller has to fill assigned with valid indices
            // for the first round.
            const int j = search.Nearest(cells[i].Point, assigned[i], &d2);
            assigned[i] = j;
            error += cells[i].Weight * d2;
            next[static_cast<size_t>(j)].Add(cells[i]);
        }
        // Skipping means without cells also keeps a zero weight out of the division in Point().
        for (size_t m = 0; m < means.size(); ++m)
            if (next[m].Weight > 0) means[m] = next[m];
        // The means were already moved, so the last gain is kept. After an error of 10000 a round
        // must remove more than 10 to go on; an error of 0 stops after the next round.
        if (lastError >= 0 && lastError - error <= kSettled * lastError) break;
        lastError = error;
    }
    return means;
}

}  // namespace

// Measures with the mean of each cell, weighted by its pixels, so the spread of colours inside a
// cell is not counted. Two palettes can be compared by it when both are measured on the same
// histogram.
double PaletteError(const TFineHistogram& histogram, TColourMapper& mapper) {
    double error = 0;
    for (const TFineHistogram::TCell& cell : histogram.Cells()) {
        float d2 = 0;
        mapper.Nearest(cell.Mean(), &d2);
        error += static_cast<double>(cell.Count) * d2;
    }
    return error;
}

TRefinedPalette BuildRefinedPalette(const TFineHistogram& histogram, int wanted, int rounds) {
    // Clamped to what an 8-bit index can address; a request of 0 or less still yields one colour.
    wanted = std::clamp(wanted, 1, kMaxColours);
    TRefinedPalette palette;
    // When the distinct colours fit, they are the palette, in the order first met, and no
    // averaging can shift them.
    if (histogram.FitsExactly() && static_cast<int>(histogram.ExactColours().size()) <= wanted) {
        palette.Colours = histogram.ExactColours();
        // An empty histogram gets a single black entry, since the nearest-colour search needs a
        // point to start from.
        if (palette.Colours.empty()) palette.Colours.push_back(0);
        palette.Exact = true;
        return palette;
    }
    const std::vector<TWeightedCell> cells = WeightedCells(histogram);
    std::vector<uint32_t> order(cells.size());
    // Starts as 0, 1, 2 ..; SplitBox rearranges it, while the cells themselves stay where they
    // are.
    std::iota(order.begin(), order.end(), 0u);
    const std::vector<TBox> boxes = SplitByVariance(cells, order, wanted);

    std::vector<TCentroid> means(boxes.size());
    std::vector<int> assigned(cells.size());
    for (size_t b = 0; b < boxes.size(); ++b)
        for (size_t i = boxes[b].Begin; i < boxes[b].End; ++i) {
            means[b].Add(cells[order[i]]);
            // Indexed by cell number and not by position in order, because RefineMeans walks the
            // cells in their own order.
            assigned[order[i]] = static_cast<int>(b);
        }
    means = RefineMeans(cells, std::move(means), assigned, rounds);
    // Two means may round to the same colour. Both entries stay, and the search then settles on
    // the lower index.
    for (const TCentroid& m : means) palette.Colours.push_back(m.Rounded());
    TColourMapper mapper(palette.Colours);
    // Measured on the rounded colours that pixels will really get, not on the means of the last
    // round.
    palette.Error = PaletteError(histogram, mapper);
    return palette;
}

// ---- mapping -------------------------------------------------------------------------

namespace {

// A bit above the 24 of a colour, set in each stored key. Black would otherwise have key 0, the
// value of an empty cache slot, and would match a slot that was never filled.
constexpr uint32_t kCachedColour = 1u << 24;

}  // namespace

// Needs 1 to 256 colours: the search starts from a point, and IndexOf narrows the index to 8 bits.
// A guess of -1 marks a cell not yet looked up.
TColourMapper::TColourMapper(const std::vector<TRgb>& colours)
    : colours_(colours),
      search_(PointsOf(colours)),
      keys_(size_t{1} << kCacheBits, 0),
      indices_(size_t{1} << kCacheBits, 0),
      guesses_(kGuessCells, -1) {}

// Splits the colour cube into 16 x 16 x 16 cells and remembers for each the palette colour nearest
// to its centre, found on first use. That is a close starting guess for any colour in the cell and
// affects the speed only, not the result.
int TColourMapper::Nearest(TRgb colour, float* distance2) {
    constexpr uint32_t kHalfCell = 8;
    const uint32_t cell = (RedOf(colour) >> 4) << 8 | (GreenOf(colour) >> 4) << 4 | BlueOf(colour) >> 4;
    int16_t& guess = guesses_[cell];
    if (guess < 0) {
        // Puts each 4-bit part back in the high bits and adds half a cell. The colour (200, 100,
        // 50) has parts 12, 6 and 3, cell 3171 and centre (200, 104, 56).
        const TRgb centre = RgbOf((cell >> 8 << 4) + kHalfCell, (cell >> 4 & 15) << 4 | kHalfCell, (cell & 15) << 4 | kHalfCell);
        guess = static_cast<int16_t>(search_.Nearest(PointOf(centre), 0));
    }
    return search_.Nearest(PointOf(colour), guess, distance2);
}

// A cache with one place per hash value: a colour that lands on a taken slot replaces the one
// there, which costs a new search later but cannot give a wrong index, as the full colour is
// compared.
uint8_t TColourMapper::IndexOf(TRgb colour) {
    const uint32_t slot = (colour * 2654435761u) >> (32 - kCacheBits);
    const uint32_t key = colour | kCachedColour;
    if (keys_[slot] == key) return indices_[slot];
    keys_[slot] = key;
    indices_[slot] = static_cast<uint8_t>(Nearest(colour));
    return indices_[slot];
}

namespace {

// The 8 x 8 threshold matrix of ordered dithering: every value 0 .. 63 once,
// spread so that any threshold level is as even as it can be.
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

// The ordered pattern's amplitude: about one gap between neighbouring palette
// colours, so a smooth ramp between two of them shows as a mix of both, and no
// more, so that noise does not swamp flat areas.
constexpr float kMinOrderedAmplitude = 2, kMaxOrderedAmplitude = 32;

uint8_t Clamped(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

template <typename TLayout>
void MapRowsPlain(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination,
                  TColourMapper& mapper) {
    const auto stride = static_cast<size_t>(ScanLineBytes(header.biWidth, 8));
    for (int y = 0; y < header.biHeight; ++y) {
        const uint8_t* p = source.Row(y);
        uint8_t* out = destination + static_cast<size_t>(y) * stride;
        TRgb last = 0;
        // Looked up before the loop so that last and lastIndex agree from the start; a row that
        // begins with black then needs no special case.
        uint8_t lastIndex = mapper.IndexOf(0);
        for (int x = 0; x < header.biWidth; ++x, p += TLayout::kBytes) {
            // Opaque is not asked here, so pixels that the histogram left out are given an index
            // as well.
            const TRgb colour = TLayout::Rgb(p);
            if (colour != last) {
                last = colour;
                lastIndex = mapper.IndexOf(colour);
            }
            out[x] = lastIndex;
        }
    }
}

template <typename TLayout>
void MapRowsOrdered(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination,
                    TColourMapper& mapper, TPoint origin) {
    const float amplitude = std::clamp(mapper.TypicalGap(), kMinOrderedAmplitude, kMaxOrderedAmplitude);
    // Centred on zero, so the pattern does not lighten or darken the picture as a whole. At
    // amplitude 32, threshold 0 gives -15.75, rounded to -16, and threshold 63 gives 16.
    int offsets[8][8];
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            offsets[i][j] = static_cast<int>(std::lround((kBayer8[i][j] + 0.5f) / 64.0f * amplitude - amplitude / 2));
    const auto stride = static_cast<size_t>(ScanLineBytes(header.biWidth, 8));
    for (int y = 0; y < header.biHeight; ++y) {
        // Rows run from the bottom up, while the pattern is counted from the top of the picture.
        // Adding the origin ties it to the picture rather than to this rectangle, so neighbouring
        // parts join without a seam. With origin.Y 5 and height 10, row 0 is picture row 14 and
        // row 9 is picture row 5.
        const int pictureY = origin.Y + header.biHeight - 1 - y;
        const int* rowOffsets = offsets[pictureY & 7];
        const uint8_t* p = source.Row(y);
        uint8_t* out = destination + static_cast<size_t>(y) * stride;
        for (int x = 0; x < header.biWidth; ++x, p += TLayout::kBytes) {
            // One offset for all three channels moves the lightness and leaves the colour
            // differences alone, except where a channel is clamped.
            const int d = rowOffsets[(origin.X + x) & 7];
            const TRgb c = TLayout::Rgb(p);
            out[x] = mapper.IndexOf(RgbOf(Clamped(static_cast<int>(RedOf(c)) + d), Clamped(static_cast<int>(GreenOf(c)) + d),
                                          Clamped(static_cast<int>(BlueOf(c)) + d)));
        }
    }
}

// Floyd and Steinberg's weights, 7/16 ahead and 3/16, 5/16, 1/16 on the next
// row, with rows walked in alternate directions so the error does not drift
// one way. Each row is read into a block of its own first, since a right to
// left walk would overwrite its own pixels when mapping in place; rows go in
// memory order for the same reason, since an 8-bit row lies over 24-bit rows
// before it, never after.
template <typename TLayout>
void MapRowsDiffused(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination,
                     TColourMapper& mapper) {
    const int width = header.biWidth;
    const auto stride = static_cast<size_t>(ScanLineBytes(width, 8));
    // Errors in 16ths of a level, one pixel of margin on either side.
    std::vector<int> here(3 * static_cast<size_t>(width + 2), 0), below(here.size(), 0);
    std::vector<uint8_t> row(TLayout::kBytes * static_cast<size_t>(width));
    const std::vector<TRgb>& colours = mapper.Colours();
    for (int y = 0; y < header.biHeight; ++y) {
        std::memcpy(row.data(), source.Row(y), row.size());
        uint8_t* out = destination + static_cast<size_t>(y) * stride;
        const bool forward = (y & 1) == 0;
        const int step = forward ? 1 : -1;
        for (int k = 0; k < width; ++k) {
            const int x = forward ? k : width - 1 - k;
            // Pixel x sits at x + 1 because of the margin, with three channels each. The
            // neighbours of the first and last pixel thus stay inside the arrays.
            const size_t at = 3 * static_cast<size_t>(x + 1);
            const TRgb c = TLayout::Rgb(row.data() + TLayout::kBytes * static_cast<size_t>(x));
            const int red = Clamped(static_cast<int>(RedOf(c)) + (here[at] + 8) / 16),
                      green = Clamped(static_cast<int>(GreenOf(c)) + (here[at + 1] + 8) / 16),
                      blue = Clamped(static_cast<int>(BlueOf(c)) + (here[at + 2] + 8) / 16);
            const uint8_t index = mapper.IndexOf(RgbOf(red, green, blue));
            out[x] = index;
            const TRgb chosen = colours[index];
            // Taken from the clamped value, so what the clamp cut off is dropped instead of
            // building up along the row. A channel of 250 with 10 carried in becomes 255; if 240
            // is chosen, 15 is passed on, not 20.
            const int error[3] = {red - static_cast<int>(RedOf(chosen)), green - static_cast<int>(GreenOf(chosen)),
                                  blue - static_cast<int>(BlueOf(chosen))};
            // For a step of -1 the unsigned product wraps round, and adding it to at comes to the
            // same as subtracting 3.
            const size_t ahead = at + 3 * static_cast<size_t>(static_cast<ptrdiff_t>(step)),
                         behind = at - 3 * static_cast<size_t>(static_cast<ptrdiff_t>(step));
            for (int c = 0; c < 3; ++c) {
                // The four shares add up to 16, so the whole error is handed on: an error of 4 is
                // stored as 28, 12, 20 and 4, together 64 sixteenths. Shares that fall in the
                // margin are not read again.
                here[ahead + static_cast<size_t>(c)] += 7 * error[c];
                below[behind + static_cast<size_t>(c)] += 3 * error[c];
                below[at + static_cast<size_t>(c)] += 5 * error[c];
                below[ahead + static_cast<size_t>(c)] += error[c];
            }
        }
        // The errors gathered for the next row become the current ones. The used row has to be
        // zeroed before it gathers again, or its errors would be spent twice.
        std::swap(here, below);
        std::fill(below.begin(), below.end(), 0);
    }
}

}  // namespace

template <typename TLayout>
void MapRows(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TColourMapper& mapper,
             TDithering dithering, TPoint origin) {
    // The origin matters to the ordered pattern alone.
    switch (dithering) {
        case TDithering::None: MapRowsPlain<TLayout>(header, source, destination, mapper); return;
        case TDithering::Ordered: MapRowsOrdered<TLayout>(header, source, destination, mapper, origin); return;
        case TDithering::Diffusion: MapRowsDiffused<TLayout>(header, source, destination, mapper); return;
    }
}

template void MapRows<TBgr24Pixels>(const TBitmapInfoHeader&, const TPixelRows&, uint8_t*, TColourMapper&, TDithering,
                                    TPoint);
template void MapRows<TColorRefPixels>(const TBitmapInfoHeader&, const TPixelRows&, uint8_t*, TColourMapper&,
                                       TDithering, TPoint);

// ---- animations ------------------------------------------------------------------

namespace {

// A frame whose error with the shared palette is this many times the
// animation's mean is served worse than most; only such frames try a palette
// of their own (which costs as much as the rest of the frame's work).
constexpr double kServedWorse = 1.5;
// The share of error removed must be at least three times the share of bytes added: a frame that
// grows by 10 percent has to lose 30 percent of its error.
constexpr double kErrorPerByteGrowth = 3.0;
// A frame's own palette is refined less: it is made to be weighed against the
// shared one.
constexpr int kOwnTableRounds = 3;

}  // namespace

// Hands the finished palette to the second constructor, which needs both its colours and its
// error, so that it is built just once.
TAnimationPalette::TAnimationPalette(const TFineHistogram& allFrames, int wanted)
    : TAnimationPalette(BuildRefinedPalette(allFrames, wanted), allFrames.Pixels(), wanted) {}

// The mean error is per pixel, so that frames of different sizes can be held against it.
TAnimationPalette::TAnimationPalette(TRefinedPalette palette, uint64_t pixels, int wanted)
    : wanted_(wanted),
      meanError_(pixels > 0 ? palette.Error / static_cast<double>(pixels) : 0),
      shared_(palette.Colours) {}

// Makes a palette for one frame if that looks worthwhile, and otherwise returns null with ownError
// equal to sharedError. The mapper belongs to this object and is replaced when a later call builds
// another.
TColourMapper* TAnimationPalette::OwnCandidate(const TFineHistogram& frame, double& sharedError, double& ownError) {
    sharedError = PaletteError(frame, shared_);
    ownError = sharedError;
    // A frame whose colours all fit is tried as soon as the shared palette gives it any error,
    // without the threshold below. Otherwise, with a mean error of 2 per pixel, a frame of 1000
    // pixels must exceed 3000.
    const bool exact = frame.FitsExactly() && static_cast<int>(frame.ExactColours().size()) <= wanted_;
    if (frame.Pixels() == 0 || sharedError <= 0 ||
        (!exact && sharedError <= kServedWorse * meanError_ * static_cast<double>(frame.Pixels())))
        return nullptr;
    TRefinedPalette palette = BuildRefinedPalette(frame, wanted_, kOwnTableRounds);
    ownError = palette.Error;
    own_ = std::make_unique<TColourMapper>(palette.Colours);
    return own_.get();
}

// An error of 1000 cut to 400 for 5500 bytes instead of 5000 is a gain of 0.6 against a needed
// 0.3, so it pays.
bool TAnimationPalette::OwnPays(double sharedError, double ownError, int64_t sharedBytes, int64_t ownBytes) {
    if (sharedError <= 0 || sharedBytes <= 0) return false;
    const double errorGain = 1 - ownError / sharedError;
    const double byteGrowth = static_cast<double>(ownBytes) / static_cast<double>(sharedBytes) - 1;
    // When the own palette saves bytes the growth is negative and the second test would pass even
    // for a worse picture; the first test rules that out.
    return errorGain > 0 && errorGain >= kErrorPerByteGrowth * byteGrowth;
}

// Writes as many entries as there are colours, up to 256, and leaves the rest of quads as it was.
void FillQuads(const std::vector<TRgb>& colours, TRGBQuad* quads) {
    for (size_t i = 0; i < colours.size() && i < kMaxColours; ++i)
        quads[i] = TRGBQuad{static_cast<uint8_t>(BlueOf(colours[i])), static_cast<uint8_t>(GreenOf(colours[i])),
                            static_cast<uint8_t>(RedOf(colours[i])), 0};
}

int RefinedReduce(const TBitmapInfoHeader& header, const TPixelRows& source, uint8_t* destination, TRGBQuad* colours,
                  TDithering dithering) {
    // The source is read to its end before the first index is written, so the destination may lie
    // over it. The caller's colours should have room for 256 entries; the return value tells how
    // many were filled.
    TFineHistogram histogram;
    histogram.AddRows(header, source);
    const TRefinedPalette palette = BuildRefinedPalette(histogram, kMaxColours);
    TColourMapper mapper(palette.Colours);
    // Colours kept exactly need no dithering.
    MapRows(header, source, destination, mapper, palette.Exact ? TDithering::None : dithering);
    FillQuads(palette.Colours, colours);
    return static_cast<int>(palette.Colours.size());
}

}  // namespace zelk
