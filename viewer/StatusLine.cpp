/*
 * Builds the status text from a TStatus alone, appending the optional parts only when they tell
 * something.
 */
#include "viewer/StatusLine.h"

#include <cmath>

namespace zelk {

namespace {

// "цвет", "цвета" or "цветов", as Russian counts colours.
std::string ColorsWord(int count) {
    // The last digit decides, except for 11 to 14: 21 gives "цвет", 22 "цвета", but 11 and 12
    // "цветов".
    const int lastTwo = count % 100, last = count % 10;
    if (last == 1 && lastTwo != 11) return "цвет";
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return "цвета";
    return "цветов";
}

std::string SpeedText(double speed) {
    // Rounding would show one half as ×1, so it has its own sign.
    if (speed == 0.5) return "×½";
    return "×" + std::to_string(static_cast<int>(std::lround(speed)));
}

}  // namespace

std::string StatusDetails(const TStatus& status) {
    if (status.FrameCount == 0) return {};
    std::string line = "кадр " + std::to_string(status.Frame + 1) + " из " + std::to_string(status.FrameCount);
    line += " · " + std::to_string(status.DelayMs) + " мс";
    line += " · " + std::to_string(status.Width) + " × " + std::to_string(status.Height);
    if (status.Colors > 0) line += " · " + std::to_string(status.Colors) + " " + ColorsWord(status.Colors);
    // The tolerance hides a scale that differs from 1 only by floating-point error.
    if (std::abs(status.Scale - 1.0) > 1e-9) line += " · " + std::to_string(std::lround(status.Scale * 100)) + " %";
    if (status.Speed != 1.0) line += " · скорость " + SpeedText(status.Speed);
    return line;
}

}  // namespace zelk
