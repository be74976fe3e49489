// The graphic framework: shared images, graphics, the picture registry and the
// clipboard interface. Bitmaps and canvases are in Bitmap.h and Canvas.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Types.h"

namespace zelk {

class TCanvas;
struct TPaletteObject;
using HPALETTE = TPaletteObject*;

// Reference-counted data shared between graphics. A new object has a count of 0;
// its creator references it at once. The release that reaches 0 calls FreeHandle
// and frees the object.
class TSharedImage {
public:
    virtual ~TSharedImage() = default;
    // The count is atomic: copies of one shared image may be made and dropped on
    // several threads at once (each thread with an image of its own over shared data).
    void Reference() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int RefCount() const { return refCount_.load(std::memory_order_relaxed); }

protected:
    virtual void FreeHandle() = 0;

private:
    std::atomic<int> refCount_{0};
};

enum class TProgressStage { psStarting, psRunning, psEnding };
using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage, uint8_t percentDone,
                                          bool redrawNow, const TRect& rect, const std::string& msg)>;

// Clipboard formats: a few predefined ones and names registered at run time.
using TClipboardFormat = uint16_t;
inline constexpr TClipboardFormat CF_BITMAP = 2;
inline constexpr TClipboardFormat CF_DIB = 8;
inline constexpr TClipboardFormat CF_PALETTE = 9;
// The same name always gives the same identifier (0xC000 and above).
TClipboardFormat RegisterClipboardFormat(const std::string& name);
std::string GetClipboardFormatName(TClipboardFormat format);

using TClipboardData = std::vector<uint8_t>;

class TGraphic : public TPersistent {
public:
    ZELK_CLASS_NAME(TGraphic)
    TGraphic() = default;

    virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;

    bool Empty() { return GetEmpty(); }
    int Width() { return GetWidth(); }
    int Height() { return GetHeight(); }
    void SetWidth(int value) { SetWidthImpl(value); }
    void SetHeight(int value) { SetHeightImpl(value); }
    HPALETTE Palette() { return GetPalette(); }
    void SetPalette(HPALETTE value) { SetPaletteImpl(value); }
    bool Transparent() { return GetTransparent(); }
    void SetTransparent(bool value) { SetTransparentImpl(value); }

    bool Modified() const { return modified_; }
    void SetModified(bool value);
    bool PaletteModified() const { return paletteModified_; }
    void SetPaletteModified(bool value) { paletteModified_ = value; }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Opens the file and reads it with LoadFromStream.
    void LoadFromFile(const std::string& fileName);
    // Composes the whole file in memory, then replaces the destination atomically:
    // a save that fails leaves an existing file as it was.
    void SaveToFile(const std::string& fileName);
    // The form used by property streaming; by default the plain stream form.
    virtual void ReadData(TStream& stream) { LoadFromStream(stream); }
    virtual void WriteData(TStream& stream) { SaveToStream(stream); }
    // Same class and the same saved bytes (two empty graphics are equal).
    virtual bool Equals(TGraphic* graphic);

    virtual void LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette);
    virtual void SaveToClipboardFormat(TClipboardFormat& format, TClipboardData& data, HPALETTE& palette);

    virtual void Changed(TObject* sender);
    void Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                  const TRect& rect, const std::string& msg);

protected:
    virtual bool GetEmpty() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void SetWidthImpl(int value) = 0;
    virtual void SetHeightImpl(int value) = 0;
    virtual HPALETTE GetPalette() { return nullptr; }
    virtual void SetPaletteImpl(HPALETTE) {}
    virtual bool GetTransparent() { return transparent_; }
    virtual void SetTransparentImpl(bool value);

private:
    bool transparent_ = false;
    bool modified_ = false;
    bool paletteModified_ = false;
};

// A graphic class as the registries know it: its name and how to make one.
struct TGraphicClass {
    std::string Name;
    std::function<std::unique_ptr<TGraphic>()> Create;
};

struct TFileFormat {
    std::string Extension;  // lower case, without the dot
    std::string Description;
    TGraphicClass GraphicClass;
};

// Holds one graphic of any registered class and keeps the registries of file and
// clipboard formats.
class TPicture : public TPersistent {
public:
    ZELK_CLASS_NAME(TPicture)
    TPicture();
    ~TPicture() override;

    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    static void RegisterClipboardFormat(TClipboardFormat format, const TGraphicClass& graphicClass);
    static void UnregisterGraphicClass(const std::string& className);
    static std::vector<TFileFormat> FileFormats();
    static const TFileFormat* FindFileFormat(const std::string& extension);
    static bool SupportsClipboardFormat(TClipboardFormat format);
    // "GIF files (*.gif)|*.gif|..." style filter of every registered format.
    static std::string FileFilter();

    TGraphic* Graphic() const { return graphic_.get(); }
    // Takes a copy of graphic (or clears the picture for nullptr).
    void SetGraphic(TGraphic* graphic);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);
    void LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette);
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }
    void Assign(TPersistent* source) override;

    TNotifyEvent OnChange;

private:
    void Changed();
    std::unique_ptr<TGraphic> graphic_;
};

// The class registry (stands in for registration of streamable classes).
using TPersistentFactory = std::function<std::unique_ptr<TPersistent>()>;
void RegisterClass(const std::string& name, TPersistentFactory factory = {});
void UnregisterClass(const std::string& name);
bool IsClassRegistered(const std::string& name);
// Raises EClassNotFound "Class %s not found" for an unknown name.
const TPersistentFactory& FindClass(const std::string& name);

// The clipboard as the graphics see it. The window system installs the real one;
// until then (and headless) an in-process clipboard serves.
//
// The clipboard holds several formats at once, each a block of bytes: CF_BITMAP a
// BMP file image, a registered format whatever its owner puts there. Between Open
// and Close the calls form one offer: Clear starts it afresh, each SetData adds or
// replaces one format, and a window-system clipboard, which can only publish all
// formats together, publishes the offer on Close. A registered name that is a MIME
// type ("image/gif") is offered to other programs under that very name.
class TClipboard {
public:
    virtual ~TClipboard() = default;
    virtual void Open() {}
    virtual void Close() {}
    virtual void Clear() = 0;
    virtual bool HasFormat(TClipboardFormat format) = 0;
    virtual TClipboardData GetData(TClipboardFormat format) = 0;
    virtual void SetData(TClipboardFormat format, const TClipboardData& data) = 0;

    // Copy: empties the clipboard and puts graphic on it, in one offer. The graphic
    // renders itself through SaveToClipboardFormat and may add formats of its own
    // meanwhile; the format it hands back is added last. One that hands back none
    // leaves the clipboard empty. The palette is not kept: the bitmap data carry
    // their colour table.
    void Assign(TGraphic& graphic);
    // Paste: graphic loads itself through LoadFromClipboardFormat from the bitmap,
    // or from format 0 and no data when there is none; a graphic with a format of
    // its own looks for that first.
    void AssignTo(TGraphic& graphic);
};

class TMemoryClipboard : public TClipboard {
public:
    void Clear() override { entries_.clear(); }
    bool HasFormat(TClipboardFormat format) override;
    TClipboardData GetData(TClipboardFormat format) override;
    void SetData(TClipboardFormat format, const TClipboardData& data) override;

private:
    std::vector<std::pair<TClipboardFormat, TClipboardData>> entries_;
};

TClipboard& Clipboard();
void SetClipboard(std::unique_ptr<TClipboard> clipboard);

}  // namespace zelk
