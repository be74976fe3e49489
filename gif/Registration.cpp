// Unit-level state and the registration with the picture framework. They live in
// one file so that any program using the unit links the start-up registration.
#include "gif/ZelkGIF.h"

namespace zelk {

bool AcceptDamagedData = true;
TClipboardFormat GIFClipFormat = 0;

namespace {

bool registered = false;

TGraphicClass GIFImageClass() {
    return TGraphicClass{"TGIFImage", [] { return std::unique_ptr<TGraphic>(new TGIFImage); }};
}

// Runs when the program starts and undoes the picture registration when it ends.
struct UnitLifetime {
    UnitLifetime() { RegisterZelkGIF(); }
    ~UnitLifetime() { UnregisterZelkGIF(); }
} unitLifetime;

}  // namespace

void RegisterZelkGIF() {
    if (registered) return;
    GIFClipFormat = RegisterClipboardFormat(kGIFClipboardFormatName);
    // A frame made by the class registry has no image yet.
    RegisterClass("TGIFFrame", [] { return std::unique_ptr<TPersistent>(new TGIFFrame(nullptr)); });
    RegisterClass("TGIFImage", [] { return std::unique_ptr<TPersistent>(new TGIFImage); });
    TPicture::RegisterFileFormat(kGIFFileExtension, kGIFFileDescription, GIFImageClass());
    TPicture::RegisterClipboardFormat(GIFClipFormat, GIFImageClass());
    registered = true;
}

void UnregisterZelkGIF() {
    TPicture::UnregisterGraphicClass("TGIFImage");
    registered = false;
}

}  // namespace zelk
