/*
 * Combines rectangles whose right and bottom edges lie outside them, and resolves colours through
 * one table of system colours. SetSystemColor writes that table and ColorToRGB reads it, with no
 * lock between them.
 */
#include "Types.h"

#include <algorithm>
#include <array>

namespace zelk {

bool IntersectRect(TRect& result, const TRect& a, const TRect& b) {
    // For spans 0..10 and 20..30 this gives 20..10, which IsEmpty catches; spans that only touch
    // count as empty too.
    result = TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                   std::min(a.Bottom, b.Bottom)};
    if (result.IsEmpty()) {
        result = TRect{};
        return false;
    }
    return true;
}

TRect UnionRect(const TRect& a, const TRect& b) {
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

namespace {

// Defaults for a headless run, in the classic desktop scheme.
std::array<TColor, kSystemColorCount> systemColors = [] {
    std::array<TColor, kSystemColorCount> colors{};
    colors.fill(RGB(0xC0, 0xC0, 0xC0));
    colors[COLOR_WINDOW] = RGB(0xFF, 0xFF, 0xFF);
    colors[COLOR_WINDOWTEXT] = RGB(0, 0, 0);
    colors[COLOR_BTNFACE] = RGB(0xF0, 0xF0, 0xF0);
    colors[COLOR_BTNTEXT] = RGB(0, 0, 0);
    colors[COLOR_HIGHLIGHT] = RGB(0x33, 0x99, 0xFF);
    colors[COLOR_HIGHLIGHTTEXT] = RGB(0xFF, 0xFF, 0xFF);
    return colors;
}();

}  // namespace

TColor ColorToRGB(TColor color) {
    // A high byte of 0xFF makes the value negative: clBtnFace is 0xFF00000F, so index 15. clNone
    // and clDefault are positive and pass through.
    if (color < 0) {
        const int index = color & 0xFF;
        return index < kSystemColorCount ? systemColors[static_cast<size_t>(index)] : 0;
    }
    return color;
}

void SetSystemColor(int index, TColor rgb) {
    // Dropping the high byte keeps an entry from being negative and so looking like another system
    // colour.
    if (index >= 0 && index < kSystemColorCount) systemColors[static_cast<size_t>(index)] = rgb & 0xFFFFFF;
}

}  // namespace zelk
