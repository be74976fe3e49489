/*
 * Computes scales and sizes from its arguments alone, keeping no state. ScaleFor and the inward
 * ZoomStep share the pixel limit through LargestScale.
 */
#include "viewer/Zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zelk {

namespace {

// Must stay ascending: ZoomStep takes the first match from either end as the nearest step.
constexpr std::array<double, 13> kSteps{1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1, 2, 3, 4, 6, 8, 12, 16};
// Steps a little apart count as one: a fitted scale of 0.9999 is no step below 1.
constexpr double kSameStep = 1e-6;

double Pixels(TPictureSize picture, double scale) { return double(picture.Width) * picture.Height * scale * scale; }

// The largest scale whose zoomed picture stays within the limit.
double LargestScale(TPictureSize picture) {
    const double pixels = Pixels(picture, 1.0);
    // Pixels grow with the square of the scale, hence the root: 2048 × 2048 may reach 2.
    return pixels <= 0 ? kSteps.back() : std::sqrt(kMostZoomedPixels / pixels);
}

}  // namespace

TPictureSize Scaled(TPictureSize picture, double scale) {
    // The small addition keeps a product just under a whole number from losing a pixel.
    return TPictureSize{std::max(1, int(std::floor(picture.Width * scale + kSameStep))),
                 std::max(1, int(std::floor(picture.Height * scale + kSameStep)))};
}

double ScaleFor(const TZoom& zoom, TPictureSize picture, TPictureSize room) {
    if (picture.Width < 1 || picture.Height < 1) return 1.0;
    // The tighter direction decides: 200 × 100 in a 100 × 100 room gives 0.5. A negative room
    // counts as 0.
    const double fit = std::max(0.0, std::min(double(room.Width) / picture.Width, double(room.Height) / picture.Height));
    double scale = zoom.Factor;
    if (zoom.Mode == TZoomMode::Auto) scale = std::min(1.0, fit);
    if (zoom.Mode == TZoomMode::Fit) scale = fit;
    return std::min(scale, LargestScale(picture));
}

double ZoomStep(double scale, int direction, TPictureSize picture) {
    if (direction > 0) {
        const auto next = std::find_if(kSteps.begin(), kSteps.end(), [scale](double s) { return s > scale + kSameStep; });
        return next != kSteps.end() && *next <= LargestScale(picture) ? *next : scale;
    }
    // Searched from the largest down, so 0.4 gives 1/3. A direction of 0 also lands here.
    const auto next = std::find_if(kSteps.rbegin(), kSteps.rend(), [scale](double s) { return s < scale - kSameStep; });
    return next != kSteps.rend() ? *next : scale;
}

}  // namespace zelk
