// How large the animation shows: the zoom the user chose and the scale it gives
// a picture in the room the window has for it.
#pragma once

namespace zelk {

enum class TZoomMode {
    Auto,   // the picture's own size, smaller when the window has less room
    Fit,    // as large as the room allows, smaller or larger, keeping its shape
    Fixed,  // Factor, whatever the room: the view scrolls
};

struct TZoom {
    TZoomMode Mode = TZoomMode::Auto;
    double Factor = 1.0;
};

struct TPictureSize {
    int Width = 0;
    int Height = 0;
};

// A zoomed picture is drawn whole into a picture of its own size: beyond this many
// pixels (64 MiB at four bytes a pixel) zooming in stops.
inline constexpr double kMostZoomedPixels = double(1 << 24);

// The scale at which a picture of size shows in room under zoom (never beyond
// the zoomed pixels' limit).
double ScaleFor(const TZoom& zoom, TPictureSize picture, TPictureSize room);

// The next zoom step from scale: larger for direction > 0, else smaller. Steps
// above 1 are whole numbers, so every pixel becomes a sharp square. Returns
// scale itself when there is no step that way within the limit.
double ZoomStep(double scale, int direction, TPictureSize picture);

// The picture's size at scale, at least a pixel each way.
TPictureSize Scaled(TPictureSize picture, double scale);

}  // namespace zelk
