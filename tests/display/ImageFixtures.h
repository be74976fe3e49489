// A buffered image control for the tests: it draws a solid colour (or what a
// test asks for) and records on which threads it drew.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "tests/ui/UiTestSupport.h"
#include "display/ImageControl.h"
#include "platform/ui/Forms.h"

namespace zelk::test {

// Tests steer the picture through fill, during and palette and read the results from the counters.
// The using declarations make members of the base control callable from tests, which are not
// derived from it.
class SolidImage : public TZelkImageControl {
public:
    explicit SolidImage(TComponent* owner) : TZelkImageControl(owner) {}

    // The colour and the draw counters are atomic because DrawImageContent may run on a worker
    // while the main thread reads or sets them.
    std::atomic<TColor> fill{RGB(0, 128, 255)};
    std::atomic<int> drawsOnMain{0};
    std::atomic<int> drawsOnWorkers{0};
    int invalidations = 0;  // main thread
    std::function<void(SolidImage&)> during;  // runs inside DrawImageContent
    HPALETTE palette = nullptr;

    using TZelkImageControl::AnnouncePalette;
    using TZelkImageControl::BufferedPass;
    using TZelkImageControl::DisplayedGraphic;
    using TZelkImageControl::DrawDesignFrame;
    using TZelkImageControl::EnterPaintLock;
    using TZelkImageControl::InPaint;
    using TZelkImageControl::LeavePaintLock;
    using TZelkImageControl::RefreshImage;
    using TZelkImageControl::RepaintFromAnyThread;

protected:
    void Paint() override { RenderImage(); }
    void DrawImageContent() override {
        (InMainThread() ? drawsOnMain : drawsOnWorkers)++;
        Canvas().Brush.Color = fill.load();
        // The two-pixel margin stays unpainted, so tests can tell background from content.
        Canvas().FillRect(TRect{2, 2, Width() - 2, Height() - 2});
        // Runs after the fill and the count, so a handler can draw over the picture, and a paint
        // that it ends by throwing is still counted.
        if (during) during(*this);
    }
    HPALETTE GetPalette() override { return palette; }
    void Invalidated() override {
        ++invalidations;
        TZelkImageControl::Invalidated();
    }
};

// A shown form with one image control on it.
struct ImageOnForm {
    explicit ImageOnForm(int width = 40, int height = 30) {
        EnsureApplication();
        form = std::make_unique<TForm>(nullptr);
        // The extra 20 leaves 10 pixels on each side of the control, which sits at (10, 10): a 40
        // x 30 image gets a 60 x 50 area inside the frame.
        form->SetBounds(0, 0, width + 20 + TForm::kFrameWidth, height + 20 + TForm::kFrameHeight);
        form->SetColor(RGB(50, 60, 70));
        image = std::make_unique<SolidImage>(form.get());
        image->SetParent(form.get());
        image->SetBounds(10, 10, width, height);
        form->Show();
        // Waits for the first paint, so that tests take their starting counts from a control
        // already drawn.
        PumpUntil([&] { return image->drawsOnMain.load() > 0; });
    }
    ~ImageOnForm() {
        // The image goes first, while the form that is its owner and parent still exists.
        image.reset();
        form.reset();
    }
    std::unique_ptr<TForm> form;
    std::unique_ptr<SolidImage> image;
};

}  // namespace zelk::test
