// make_sample: writes the bundled sample animation (zelk-sample.gif) with the
// project's own writer and LZW encoder.
//
// The animation shows what the viewer has to handle in one small file: a full
// first frame with transparent rounded corners, a ball that bounces across the
// picture in partial frames placed at offsets (only the changed rectangle, with
// unchanged pixels left transparent, disposal "leave in place"), a sparkle with a
// local colour table that is shown once and then restored ("restore previous"),
// several delays (faster near the ground, slower at the top of each bounce), and
// a loop extension that repeats forever.
//
//     make_sample [OUT.gif]      default: zelk-sample.gif in the current folder
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "gif/ZelkGIF.h"
#include "platform/base/Bitmap.h"

namespace zelk::sample {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kCornerRadius = 20;
constexpr int kGroundTop = 92;
constexpr int kBallRadius = 9;
constexpr int kFloor = 100;         // the ball's lowest pixel row on the ground
constexpr int kBounceHeight = 48;
constexpr int kPositions = 24;      // ball positions in one cycle: there and back
constexpr int kBounceFrames = 6;    // frames of one bounce
constexpr int kSparkleAfter = 12;   // the sparkle follows this ball position

// Indices of the shared colour table.
constexpr uint8_t kKey = 0;  // transparent
constexpr uint8_t kOutline = 1;
constexpr uint8_t kWhite = 2;
constexpr uint8_t kSkyFirst = 3;
constexpr int kSkyShades = 16;
constexpr uint8_t kGroundFirst = kSkyFirst + kSkyShades;  // 19..22
constexpr uint8_t kGroundShadow = kGroundFirst + 4;       // 23
constexpr uint8_t kBallFirst = kGroundShadow + 1;         // 24..31, dark to light
constexpr int kBallShades = 8;
constexpr uint8_t kSunFirst = kBallFirst + kBallShades;  // 32..35, light to dark

// The key colour is what a viewer shows where the picture is transparent but is
// drawn opaque: a dark slate that frames the picture rather than a loud colour.
constexpr int kKeyRed = 48, kKeyGreen = 52, kKeyBlue = 64;
constexpr TColor kKeyColor = kKeyRed | (kKeyGreen << 8) | (kKeyBlue << 16);

// An index picture, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Picture(int w, int h, uint8_t fill = kKey) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    uint8_t& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    uint8_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Rect {
    int left, top, right, bottom;  // right and bottom exclusive
    bool Empty() const { return right <= left || bottom <= top; }
};

TRGBQuad Rgb(int r, int g, int b) {
    return TRGBQuad{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
}

TRGBQuad Mix(TRGBQuad a, TRGBQuad b, int step, int steps) {
    const auto mix = [&](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x + (y - x) * step / steps); };
    return TRGBQuad{mix(a.rgbBlue, b.rgbBlue), mix(a.rgbGreen, b.rgbGreen), mix(a.rgbRed, b.rgbRed), 0};
}

std::vector<TRGBQuad> SceneColours() {
    std::vector<TRGBQuad> table(256, Rgb(0, 0, 0));
    table[kKey] = Rgb(kKeyRed, kKeyGreen, kKeyBlue);
    table[kOutline] = Rgb(20, 20, 30);
    table[kWhite] = Rgb(250, 250, 250);
    for (int i = 0; i < kSkyShades; ++i) table[kSkyFirst + i] = Mix(Rgb(30, 60, 150), Rgb(165, 205, 245), i, kSkyShades - 1);
    table[kGroundFirst + 0] = Rgb(60, 140, 50);
    table[kGroundFirst + 1] = Rgb(80, 160, 60);
    table[kGroundFirst + 2] = Rgb(45, 110, 40);
    table[kGroundFirst + 3] = Rgb(100, 180, 70);
    table[kGroundShadow] = Rgb(35, 85, 30);
    for (int i = 0; i < kBallShades; ++i) table[kBallFirst + i] = Mix(Rgb(150, 20, 20), Rgb(255, 205, 150), i, kBallShades - 1);
    table[kSunFirst + 0] = Rgb(255, 248, 190);
    table[kSunFirst + 1] = Rgb(255, 236, 120);
    table[kSunFirst + 2] = Rgb(255, 220, 60);
    table[kSunFirst + 3] = Rgb(245, 190, 40);
    return table;
}

// ---- the background ------------------------------------------------------------

bool InsideRoundedFrame(int x, int y) {
    const int cx = std::clamp(x, kCornerRadius, kWidth - 1 - kCornerRadius);
    const int cy = std::clamp(y, kCornerRadius, kHeight - 1 - kCornerRadius);
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= kCornerRadius * kCornerRadius;
}

// 5 x 7 glyphs of the letters the title needs, one string per row.
struct Glyph {
    char letter;
    const char* rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
};

void DrawTitle(Picture& picture, const char* text, int left, int top, int scale) {
    for (int n = 0; text[n] != '\0'; ++n) {
        const Glyph* glyph = nullptr;
        for (const Glyph& g : kGlyphs)
            if (g.letter == text[n]) glyph = &g;
        if (glyph == nullptr) continue;
        const int x0 = left + n * 6 * scale;
        // The shadow first, one pixel down and right, then the letter over it.
        for (int pass = 0; pass < 2; ++pass)
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col) {
                    if (glyph->rows[row][col] != '#') continue;
                    for (int sy = 0; sy < scale; ++sy)
                        for (int sx = 0; sx < scale; ++sx) {
                            const int x = x0 + col * scale + sx + (pass == 0 ? 1 : 0);
                            const int y = top + row * scale + sy + (pass == 0 ? 1 : 0);
                            picture.At(x, y) = pass == 0 ? kOutline : kWhite;
                        }
                }
    }
}

Picture Background() {
    Picture picture(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (!InsideRoundedFrame(x, y)) continue;  // stays transparent
            uint8_t index;
            if (y < kGroundTop) {
                index = static_cast<uint8_t>(kSkyFirst + y * kSkyShades / kGroundTop);
                const double sun = std::hypot(x - 128.0, y - 26.0);
                if (sun <= 11.0) index = static_cast<uint8_t>(kSunFirst + std::min(3, static_cast<int>(sun / 3.0)));
            } else if (y == kGroundTop) {
                index = static_cast<uint8_t>(kGroundFirst + 2);
            } else {
                index = static_cast<uint8_t>(kGroundFirst + ((x + 2 * y) / 8) % 2);
                if ((x * 7 + y * 13) % 23 == 0) index = static_cast<uint8_t>(kGroundFirst + 3);  // tufts
            }
            picture.At(x, y) = index;
        }
    DrawTitle(picture, "ZELK", 14, 12, 3);
    return picture;
}

// ---- the ball --------------------------------------------------------------------

struct BallPosition {
    int x, y;    // centre
    int height;  // above the ground
};

// There and back across the picture, bouncing kPositions / kBounceFrames times.
BallPosition BallAt(int i) {
    const int half = kPositions / 2;
    const int along = i <= half ? i : kPositions - i;
    const double s = static_cast<double>(i % kBounceFrames) / kBounceFrames;
    const int height = static_cast<int>(std::lround(4.0 * kBounceHeight * s * (1.0 - s)));
    return BallPosition{30 + 100 * along / half, kFloor - kBallRadius - height, height};
}

// Slow at the top of a bounce, fast near the ground (hundredths of a second).
uint16_t DelayAt(const BallPosition& ball) {
    if (ball.height < 16) return 5;
    if (ball.height < 36) return 7;
    return 10;
}

void DrawBall(Picture& picture, const BallPosition& ball) {
    // The shadow on the ground shrinks as the ball rises.
    const int shadowRadius = std::max(3, kBallRadius - ball.height / 6);
    for (int y = kFloor - 2; y <= kFloor + 2; ++y)
        for (int x = ball.x - shadowRadius; x <= ball.x + shadowRadius; ++x) {
            const double dx = static_cast<double>(x - ball.x) / shadowRadius, dy = (y - kFloor) / 2.5;
            if (dx * dx + dy * dy <= 1.0) picture.At(x, y) = kGroundShadow;
        }
    for (int y = ball.y - kBallRadius; y <= ball.y + kBallRadius; ++y)
        for (int x = ball.x - kBallRadius; x <= ball.x + kBallRadius; ++x) {
            const double d = std::hypot(x - ball.x, y - ball.y);
            if (d > kBallRadius + 0.5) continue;
            if (d > kBallRadius - 0.5) {
                picture.At(x, y) = kOutline;
                continue;
            }
            // Lit from the top left.
            const double light = std::hypot(x - (ball.x - 3), y - (ball.y - 3)) / (kBallRadius + 3);
            const int shade = std::clamp(static_cast<int>((1.0 - light) * kBallShades), 0, kBallShades - 1);
            picture.At(x, y) = static_cast<uint8_t>(kBallFirst + shade);
        }
}

Picture Scene(int position) {
    Picture picture = Background();
    DrawBall(picture, BallAt(position));
    return picture;
}

// ---- frames ------------------------------------------------------------------------

std::unique_ptr<TBitmap> ToBitmap(const Picture& picture, TPixelFormat format, const std::vector<TRGBQuad>& colours) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(format);
    bitmap->SetSize(picture.width, picture.height);
    bitmap->SetColorTable(colours);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) bitmap->Surface()->SetRawPixel(x, y, picture.At(x, y));
    return bitmap;
}

Rect ChangedRect(const Picture& before, const Picture& after) {
    Rect r{kWidth, kHeight, 0, 0};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (before.At(x, y) != after.At(x, y))
                r = Rect{std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
    return r;
}

// The part of after that differs from before, unchanged pixels left transparent.
Picture ChangedPart(const Picture& before, const Picture& after, const Rect& r) {
    Picture part(r.right - r.left, r.bottom - r.top);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (before.At(x, y) != after.At(x, y)) part.At(x - r.left, y - r.top) = after.At(x, y);
    return part;
}

struct FrameSettings {
    int left = 0, top = 0;
    uint16_t delay = 0;  // hundredths of a second
    TFrameDisposal disposal = 1;
};

void AddFrame(TGIFImage& image, TBitmap& bitmap, const FrameSettings& settings) {
    TGIFFrame& frame = *image.FrameAt(image.AppendFrame(&bitmap));
    frame.Placement = TPoint{settings.left, settings.top};
    frame.DelayMs = static_cast<uint16_t>(settings.delay * 10);
    frame.Disposal = settings.disposal;
    frame.KeyColor = kKeyColor;
}

// A four-pointed sparkle in a colour table of its own (written as a local table).
void AddSparkle(TGIFImage& image) {
    constexpr int kSize = 9;
    Picture star(kSize, kSize);
    const int c = kSize / 2;
    for (int i = 0; i < kSize; ++i) {
        const int d = std::abs(i - c);
        const uint8_t tone = static_cast<uint8_t>(d == 0 ? 1 : d < 3 ? 2 : 3);
        star.At(c, i) = tone;
        star.At(i, c) = tone;
    }
    star.At(c - 1, c - 1) = star.At(c + 1, c - 1) = star.At(c - 1, c + 1) = star.At(c + 1, c + 1) = 2;
    std::vector<TRGBQuad> colours(16, Rgb(0, 0, 0));
    colours[0] = Rgb(kKeyRed, kKeyGreen, kKeyBlue);
    colours[1] = Rgb(255, 255, 255);
    colours[2] = Rgb(255, 250, 170);
    colours[3] = Rgb(255, 215, 60);
    auto bitmap = ToBitmap(star, TPixelFormat::pf4bit, colours);
    AddFrame(image, *bitmap, FrameSettings{84, 44, 20, 3});
}

// Frames whose table is the global one need no local copy of it.
void DropLocalCopiesOfTheGlobalTable(TGIFImage& image) {
    const TGIFColorMap& global = image.SharedData->GlobalColors;
    for (int i = 0; i < image.FrameCount(); ++i) {
        TGIFFrame& frame = *image.FrameAt(i);
        const TGIFColorMap& own = frame.Item->Colors;
        if (frame.HasLocalColors && own.Count == global.Count &&
            std::memcmp(own.Entries, global.Entries, sizeof own.Entries) == 0)
            frame.HasLocalColors = false;
    }
}

void WriteSample(const std::string& fileName) {
    const std::vector<TRGBQuad> colours = SceneColours();
    TGIFImage image;

    Picture shown = Scene(0);
    auto first = ToBitmap(shown, TPixelFormat::pf8bit, colours);
    AddFrame(image, *first, FrameSettings{0, 0, DelayAt(BallAt(0)), 1});

    for (int i = 1; i < kPositions; ++i) {
        const Picture next = Scene(i);
        const Rect r = ChangedRect(shown, next);
        auto part = ToBitmap(ChangedPart(shown, next, r), TPixelFormat::pf8bit, colours);
        AddFrame(image, *part, FrameSettings{r.left, r.top, DelayAt(BallAt(i)), 1});
        shown = next;
        // Restored to the picture before it, so the next frame builds on `shown`.
        if (i == kSparkleAfter) AddSparkle(image);
    }

    image.Loops = true;
    image.LoopRepeats = 0;  // forever
    image.PrepareFrames();
    DropLocalCopiesOfTheGlobalTable(image);
    image.SaveToFile(fileName);
}

}  // namespace
}  // namespace zelk::sample

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::fprintf(stderr, "usage: make_sample [OUT.gif]\n");
        return argc > 2 ? 2 : 0;
    }
    const std::string fileName = argc == 2 ? argv[1] : "zelk-sample.gif";
    try {
        zelk::sample::WriteSample(fileName);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_sample: %s: %s\n", fileName.c_str(), error.what());
        return 1;
    }
    std::printf("%s\n", fileName.c_str());
    return 0;
}
