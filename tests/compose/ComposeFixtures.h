// Small images for the composition tests, written as rows of letters: each letter
// is a colour, each frame a patch with its placement, disposal and key colour.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gif/ZelkGIF.h"
#include "platform/base/Bitmap.h"
#include "platform/base/Classes.h"

namespace zelk::test {

using Picture = std::vector<std::string>;

// The letters frames are painted with.
struct Paint {
    char letter;
    TColor color;
};
inline const std::vector<Paint>& FramePaints() {
    static const std::vector<Paint> paints = {
        {'r', RGB(255, 0, 0)}, {'g', RGB(0, 255, 0)}, {'b', RGB(0, 0, 255)}, {'y', RGB(255, 255, 0)},
        {'k', RGB(0, 0, 0)},
    };
    return paints;
}
// Colours that are not frame colours: the image's screen background, a marker
// painted over a composed picture, and the parent's background under a control.
inline constexpr TColor kScreenColor = RGB(0, 128, 128);  // 's'
inline constexpr TColor kMarkColor = RGB(128, 0, 128);    // 'm'
inline constexpr TColor kParentColor = RGB(10, 20, 30);   // 'p'
// 'w' is the window colour (clWindow), the background of images without transparency.

inline TColor ColorOfLetter(char letter) {
    for (const Paint& p : FramePaints())
        if (p.letter == letter) return p.color;
    return clNone;
}

// The letter of a pixel's colour; '?' for a colour no letter stands for.
inline char LetterOfColor(TColor color) {
    for (const Paint& p : FramePaints())
        if (p.color == color) return p.letter;
    if (color == kScreenColor) return 's';
    if (color == kMarkColor) return 'm';
    if (color == kParentColor) return 'p';
    if (color == (ColorToRGB(clWindow) & 0xFFFFFF)) return 'w';
    return '?';
}

// The picture as letters; pixels of key (unless clNone) as '.'.
inline Picture LettersOf(TBitmap& bitmap, TColor key = clNone) {
    Picture out;
    TSurface* surface = bitmap.Surface();
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::string row;
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = surface->Pixel(x, y);
            row += key != clNone && c == key ? '.' : LetterOfColor(c);
        }
        out.push_back(row);
    }
    return out;
}

struct FramePlan {
    int left = 0;
    int top = 0;
    Picture rows;
    TFrameDisposal disposal = 1;
    char key = 0;           // letter of the key colour; 0 for none
    bool broken = false;    // decoding it fails (a colour depth above 8 bits): it must not be touched
};

struct ImagePlan {
    int width = 0;
    int height = 0;
    std::vector<FramePlan> frames;
    int selected = 0;
    bool screenBackground = false;  // ScreenBackground := kScreenColor
    bool transparentSetting = true;  // the image's own Transparent setting
};

// An 8-bit palette bitmap of the frame colours, as a decoded frame is.
inline std::unique_ptr<TBitmap> FrameBitmapOf(const Picture& rows) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf8bit);
    bitmap->SetSize(static_cast<int>(rows.empty() ? 0 : rows[0].size()), static_cast<int>(rows.size()));
    std::vector<TRGBQuad> table;
    for (const Paint& p : FramePaints())
        table.push_back(TRGBQuad{GetBValue(p.color), GetGValue(p.color), GetRValue(p.color), 0});
    bitmap->SetColorTable(table);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            size_t index = 0;
            while (index < FramePaints().size() && FramePaints()[index].letter != rows[y][x]) ++index;
            bitmap->ScanLine(static_cast<int>(y))[x] = static_cast<uint8_t>(index);
        }
    bitmap->SetHandleType(TBitmapHandleType::bmDDB);
    return bitmap;
}

inline std::unique_ptr<TGIFImage> MakeImage(const ImagePlan& plan) {
    auto image = std::make_unique<TGIFImage>();
    image->SetLogicalWidth(static_cast<uint16_t>(plan.width));
    image->SetLogicalHeight(static_cast<uint16_t>(plan.height));
    for (const FramePlan& f : plan.frames) {
        auto frame = std::make_unique<TGIFFrame>(image.get());
        frame->Placement = TPoint{f.left, f.top};
        frame->Disposal = f.disposal;
        frame->KeyColor = f.key != 0 ? ColorOfLetter(f.key) : clNone;
        if (f.broken) {
            frame->Item->CodeStream = std::make_unique<TMemoryStream>();
            frame->Item->CodeStream->WriteBuffer("\x02\x00", 2);
            frame->Item->ColorBits = 9;
        } else {
            frame->RenderedBitmap = FrameBitmapOf(f.rows);
        }
        image->FrameList->Add(std::move(frame));
    }
    image->SelectedFrame = plan.frames.empty() ? -1 : plan.selected;
    image->ScreenBackground = plan.screenBackground ? kScreenColor : clNone;
    image->SetTransparent(plan.transparentSetting);
    return image;
}

// A canvas of the parent's colour to draw on.
inline std::unique_ptr<TBitmap> ParentCanvas(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetSize(width, height);
    bitmap->Canvas().Brush.Color = kParentColor;
    bitmap->Canvas().FillRect(TRect{0, 0, width, height});
    return bitmap;
}

}  // namespace zelk::test
