#include "cli/Frames.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/Png.h"
#include "cli/StagingFolder.h"
#include "compose/FrameComposer.h"
#include "platform/base/Errors.h"

namespace zelk::cli {

namespace fs = std::filesystem;

namespace {

std::string FrameFileName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.png", index);
    return name;
}

// The pixels of the composed picture as the viewer shows them over a transparent
// parent: the key colour (when the picture has one) lets the parent through.
TRgbaPicture TransparentWhereKeyed(TBitmap& picture, TColor key) {
    TRgbaPicture out;
    out.Width = picture.Width();
    out.Height = picture.Height();
    out.Pixels.resize(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height) * 4);
    const TSurface& surface = *picture.Surface();
    for (int y = 0; y < out.Height; ++y) {
        uint8_t* p = out.Row(y);
        for (int x = 0; x < out.Width; ++x, p += 4) {
            const TColor color = surface.Pixel(x, y);
            p[0] = GetRValue(static_cast<uint32_t>(color));
            p[1] = GetGValue(static_cast<uint32_t>(color));
            p[2] = GetBValue(static_cast<uint32_t>(color));
            p[3] = key != clNone && color == key ? 0 : 255;
        }
    }
    return out;
}

}  // namespace

void WriteComposedFrames(TGIFImage& image, const std::string& gifName, const std::string& folder,
                         std::string& currentFile) {
    currentFile = gifName;
    if (image.FrameCount() > 0 && (image.LogicalWidth() < 1 || image.LogicalHeight() < 1))
        throw Exception("Nothing to compose: the logical screen is empty");
    StagingFolder staging(folder, currentFile);
    TFrameComposer composer(image);
    // In playing order from frame 0, so every frame extends the one before it as
    // far as the disposal codes allow, exactly as on screen.
    for (int i = 0; i < image.FrameCount(); ++i) {
        currentFile = gifName;
        TColor key = clNone;
        TBitmap* picture = composer.ComposeFrame(i, key, true);
        const std::string name = FrameFileName(i);
        currentFile = staging.FinalFile(name).string();
        WritePngRgba(staging.File(name).string(), TransparentWhereKeyed(*picture, key));
    }
    currentFile = folder;
    staging.Commit();
}

}  // namespace zelk::cli
