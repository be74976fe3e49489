/*
 * Implements the shared behaviour of graphics and the process-wide registries that decide which
 * graphic class handles a file extension or clipboard format. A picture looks up a class by
 * extension, clipboard format or class name, has its factory make an empty graphic, fills it by
 * loading or copying, and only then swaps it in and notifies. Copying a graphic to the clipboard
 * and pasting it back run inside one open/close bracket and leave the rendering to the graphic
 * itself. The registry lists are built on first use, and their registration functions share a
 * single mutex. A separate registry maps class names to factories.
 */
#include "Graphics.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "Bitmap.h"
#include "Errors.h"

namespace zelk {

// ---- TSharedImage ---------------------------------------------------------

void TSharedImage::Release() {
    // The last release sees every write of the other holders before it frees.
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) <= 1) {
        // Called before delete because a virtual call from the base destructor would no longer
        // reach the derived override. fetch_sub returns the count before the decrement: with two
        // holders the first release sees 2 and leaves the object alone, the second sees 1 and
        // frees it.
        FreeHandle();
        delete this;
    }
}

// ---- clipboard format names -----------------------------------------------

namespace {

// Not recursive: code that holds it must not call another function here that locks it. That is why
// FileFilter takes no lock of its own and works on the copy FileFormats returns.
std::mutex registryMutex;

// A name's position in this list is its identifier's offset from kFirstRegisteredFormat, so names
// are only appended; removing or reordering them would change identifiers already handed out.
std::vector<std::string>& ClipboardFormatNames() {
    static std::vector<std::string> names;
    return names;
}

constexpr TClipboardFormat kFirstRegisteredFormat = 0xC000;

}  // namespace

// Names are compared exactly, including case. The first name registered gets 0xC000 and the third
// 0xC002; registering the first again finds it at index 0 and returns 0xC000 without growing the
// list.
TClipboardFormat RegisterClipboardFormat(const std::string& name) {
    std::lock_guard lock(registryMutex);
    auto& names = ClipboardFormatNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<TClipboardFormat>(kFirstRegisteredFormat + i);
    names.push_back(name);
    return static_cast<TClipboardFormat>(kFirstRegisteredFormat + names.size() - 1);
}

std::string GetClipboardFormatName(TClipboardFormat format) {
    std::lock_guard lock(registryMutex);
    const auto& names = ClipboardFormatNames();
    // The lower bound is tested first so that the subtraction cannot give a negative index.
    // Predefined formats such as CF_BITMAP fall below the range and yield an empty name.
    if (format >= kFirstRegisteredFormat && format - kFirstRegisteredFormat < static_cast<int>(names.size()))
        return names[format - kFirstRegisteredFormat];
    return {};
}

// ---- TGraphic -------------------------------------------------------------

void TGraphic::SetModified(bool value) {
    // Setting the flag goes through the virtual Changed, so OnChange fires even if the graphic was
    // already modified; clearing it notifies nobody.
    if (value)
        Changed(this);
    else
        modified_ = false;
}

// The sender is ignored: OnChange handlers receive this graphic, whichever object reported the
// change.
void TGraphic::Changed(TObject*) {
    modified_ = true;
    if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                        const TRect& rect, const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, rect, msg);
}

void TGraphic::SetTransparentImpl(bool value) {
    // Setting the value it already has neither marks the graphic modified nor fires OnChange.
    if (value != transparent_) {
        transparent_ = value;
        Changed(this);
    }
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
    TMemoryStream stream;
    SaveToStream(stream);
    stream.SaveToFile(fileName);
}

// The cheap tests come first, and empty graphics are settled before the comparison so that
// WriteData is never asked to serialise one. What remains is compared byte by byte in the
// property-streaming form, which a subclass may override separately from its file form.
bool TGraphic::Equals(TGraphic* graphic) {
    if (graphic == nullptr || std::string(graphic->ClassName()) != ClassName()) return false;
    if (graphic == this) return true;
    if (Empty() || graphic->Empty()) return Empty() && graphic->Empty();
    TMemoryStream mine, theirs;
    WriteData(mine);
    graphic->WriteData(theirs);
    return mine.Bytes() == theirs.Bytes();
}

void TGraphic::LoadFromClipboardFormat(TClipboardFormat, const TClipboardData&, HPALETTE) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::SaveToClipboardFormat(TClipboardFormat&, TClipboardData&, HPALETTE&) {
    throw EInvalidGraphic("Unsupported clipboard format");
}

// ---- TPicture -------------------------------------------------------------

namespace {

struct ClipboardEntry {
    TClipboardFormat format;
    TGraphicClass graphicClass;
};

std::vector<TFileFormat>& FileFormatList() {
    static std::vector<TFileFormat> formats = {
        {"bmp", "Bitmaps", {"TBitmap", [] { return std::unique_ptr<TGraphic>(new TBitmap); }}}};
    return formats;
}

std::vector<ClipboardEntry>& ClipboardFormatList() {
    static std::vector<ClipboardEntry> formats = {
        {CF_BITMAP, {"TBitmap", [] { return std::unique_ptr<TGraphic>(new TBitmap); }}}};
    return formats;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A dot counts only after the last slash: "pics/Photo.BMP" gives "bmp", while "dir.v2/readme" has
// its dot at 3 and its slash at 6 and gives an empty string.
std::string ExtensionOf(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return Lower(fileName.substr(dot + 1));
}

}  // namespace

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass) {
    std::lock_guard lock(registryMutex);
    // Appended without a duplicate check. Lookups prefer the newest entry, so registering an
    // extension again overrides the earlier class, and unregistering the newer class brings the
    // earlier one back.
    FileFormatList().push_back(TFileFormat{Lower(extension), description, graphicClass});
}

void TPicture::RegisterClipboardFormat(TClipboardFormat format, const TGraphicClass& graphicClass) {
    std::lock_guard lock(registryMutex);
    ClipboardFormatList().push_back(ClipboardEntry{format, graphicClass});
}

// Drops every entry of the class from both format lists, built-in ones included. Names added with
// RegisterClass live in a separate map and stay.
void TPicture::UnregisterGraphicClass(const std::string& className) {
    std::lock_guard lock(registryMutex);
    auto& files = FileFormatList();
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const TFileFormat& f) { return f.GraphicClass.Name == className; }),
                files.end());
    auto& clips = ClipboardFormatList();
    clips.erase(std::remove_if(clips.begin(), clips.end(),
                               [&](const ClipboardEntry& c) { return c.graphicClass.Name == className; }),
                clips.end());
}

std::vector<TFileFormat> TPicture::FileFormats() {
    std::lock_guard lock(registryMutex);
    return FileFormatList();
}

const TFileFormat* TPicture::FindFileFormat(const std::string& extension) {
    std::lock_guard lock(registryMutex);
    const std::string wanted = Lower(extension);
    const auto& files = FileFormatList();
    // The newest registration of an extension wins.
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        if (it->Extension == wanted) return &*it;
    return nullptr;
}

bool TPicture::SupportsClipboardFormat(TClipboardFormat format) {
    std::lock_guard lock(registryMutex);
    for (const auto& entry : ClipboardFormatList())
        if (entry.format == format) return true;
    return false;
}

std::string TPicture::FileFilter() {
    std::string filter;
    for (const auto& f : FileFormats()) {
        if (!filter.empty()) filter += '|';
        // With only the built-in format the result is "Bitmaps (*.bmp)|*.bmp"; each further format
        // follows after another bar.
        filter += f.Description + " (*." + f.Extension + ")|*." + f.Extension;
    }
    return filter;
}

void TPicture::Changed() {
    if (OnChange) OnChange(this);
}

void TPicture::SetGraphic(TGraphic* graphic) {
    if (graphic == nullptr) {
        graphic_.reset();
        Changed();
        return;
    }
    const TFileFormat* format = nullptr;
    // The class is found by name among the file formats, so one registered only for the clipboard
    // is refused. The loop does not stop at a match, which lets the newest registration win.
    for (const auto& f : FileFormatList())
        if (f.GraphicClass.Name == graphic->ClassName()) format = &f;
    if (format == nullptr || !format->GraphicClass.Create)
        throw EInvalidGraphic(Format("Unsupported graphic class %s", graphic->ClassName()));
    // The copy is complete before graphic_ is replaced. If Assign throws, the old graphic stays
    // and no change is reported, and passing the picture's own graphic works because it is still
    // alive while being copied.
    std::unique_ptr<TGraphic> copy = format->GraphicClass.Create();
    copy->Assign(graphic);
    graphic_ = std::move(copy);
    Changed();
}

void TPicture::LoadFromFile(const std::string& fileName) {
    const std::string extension = ExtensionOf(fileName);
    const TFileFormat* format = FindFileFormat(extension);
    if (format == nullptr) throw EInvalidGraphic(Format(SUnknownExtension, extension.c_str()));
    // The extension alone picks the class. Loading goes into a fresh graphic, so a failed load
    // leaves the current one in place.
    std::unique_ptr<TGraphic> graphic = format->GraphicClass.Create();
    graphic->LoadFromFile(fileName);
    graphic_ = std::move(graphic);
    Changed();
}

void TPicture::SaveToFile(const std::string& fileName) {
    // The graphic writes its own format whatever extension the name has; an empty picture writes
    // no file.
    if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette) {
    const TGraphicClass* found = nullptr;
    // As in SetGraphic, the scan runs to the end so that the last registered class for the format
    // is used.
    for (const auto& entry : ClipboardFormatList())
        if (entry.format == format) found = &entry.graphicClass;
    if (found == nullptr) throw EInvalidGraphic("Unsupported clipboard format");
    std::unique_ptr<TGraphic> graphic = found->Create();
    graphic->LoadFromClipboardFormat(format, data, palette);
    graphic_ = std::move(graphic);
    Changed();
}

void TPicture::Assign(TPersistent* source) {
    if (source == nullptr) {
        SetGraphic(nullptr);
        return;
    }
    // A source picture hands over its graphic, not itself; if it is empty, Graphic() is null and
    // this picture is cleared too.
    if (auto* picture = dynamic_cast<TPicture*>(source)) {
        SetGraphic(picture->Graphic());
        return;
    }
    if (auto* graphic = dynamic_cast<TGraphic*>(source)) {
        SetGraphic(graphic);
        return;
    }
    TPersistent::Assign(source);
}

// ---- class registry -------------------------------------------------------

namespace {
std::map<std::string, TPersistentFactory>& ClassMap() {
    static std::map<std::string, TPersistentFactory> classes;
    return classes;
}
}  // namespace

void RegisterClass(const std::string& name, TPersistentFactory factory) {
    std::lock_guard lock(registryMutex);
    // Registering a name again replaces its factory. The factory defaults to an empty function, so
    // a class can be known by name without being creatable; callers of FindClass must test the
    // result before invoking it.
    ClassMap()[name] = std::move(factory);
}

void UnregisterClass(const std::string& name) {
    std::lock_guard lock(registryMutex);
    ClassMap().erase(name);
}

bool IsClassRegistered(const std::string& name) {
    std::lock_guard lock(registryMutex);
    return ClassMap().count(name) != 0;
}

const TPersistentFactory& FindClass(const std::string& name) {
    std::lock_guard lock(registryMutex);
    auto it = ClassMap().find(name);
    if (it == ClassMap().end()) throw EClassNotFound(Format("Class %s not found", name.c_str()));
    // Refers to the entry inside the map. Map nodes do not move when other names are added or
    // removed, so the reference lasts until this name is unregistered.
    return it->second;
}

// ---- clipboard ------------------------------------------------------------

bool TMemoryClipboard::HasFormat(TClipboardFormat format) {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == format; });
}

TClipboardData TMemoryClipboard::GetData(TClipboardFormat format) {
    for (const auto& e : entries_)
        if (e.first == format) return e.second;
    // An absent format and one stored with no bytes both give empty data; HasFormat tells them
    // apart.
    return {};
}

void TMemoryClipboard::SetData(TClipboardFormat format, const TClipboardData& data) {
    // Replacing in place keeps at most one entry per format, which the first-match search in
    // GetData relies on.
    for (auto& e : entries_)
        if (e.first == format) {
            e.second = data;
            return;
        }
    entries_.emplace_back(format, data);
}

namespace {

// Keeps the clipboard open for one step, also when the step raises.
class TOpenClipboard {
public:
    explicit TOpenClipboard(TClipboard& clipboard) : clipboard_(clipboard) { clipboard_.Open(); }
    ~TOpenClipboard() { clipboard_.Close(); }
    TOpenClipboard(const TOpenClipboard&) = delete;
    TOpenClipboard& operator=(const TOpenClipboard&) = delete;

private:
    TClipboard& clipboard_;
};

}  // namespace

void TClipboard::Assign(TGraphic& graphic) {
    TOpenClipboard open(*this);
    // Must precede SaveToClipboardFormat, since the graphic may add formats of its own while
    // rendering and a later Clear would discard them.
    Clear();
    TClipboardFormat format = 0;
    TClipboardData data;
    HPALETTE palette = nullptr;
    graphic.SaveToClipboardFormat(format, data, palette);
    // Format 0 means the graphic handed back nothing, so it must be the initial value above.
    if (format != 0) SetData(format, data);
}

void TClipboard::AssignTo(TGraphic& graphic) {
    TOpenClipboard open(*this);
    // Without a bitmap the graphic is offered nothing (format 0), which one without
    // a format of its own refuses as an unsupported format.
    const TClipboardFormat format = HasFormat(CF_BITMAP) ? CF_BITMAP : 0;
    graphic.LoadFromClipboardFormat(format, format != 0 ? GetData(format) : TClipboardData{}, nullptr);
}

namespace {
std::unique_ptr<TClipboard>& ClipboardInstance() {
    static std::unique_ptr<TClipboard> clipboard = std::make_unique<TMemoryClipboard>();
    return clipboard;
}
}  // namespace

TClipboard& Clipboard() { return *ClipboardInstance(); }

void SetClipboard(std::unique_ptr<TClipboard> clipboard) {
    // A null argument is ignored, so Clipboard() always has an object to dereference. Installing a
    // new clipboard destroys the previous one, and references obtained from it end there.
    if (clipboard) ClipboardInstance() = std::move(clipboard);
}

}  // namespace zelk
