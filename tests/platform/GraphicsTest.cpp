// Shared images, colours, TGraphic (events, atomic saving, equality), the picture
// registries, the class registry and the clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Bitmap.h"
#include "platform/base/Graphics.h"
#include "platform/base/Types.h"

namespace zelk {
namespace {

// ---- TSharedImage ---------------------------------------------------------

class TCountedImage : public TSharedImage {
public:
    // The log is held by reference, so it has to outlive the image. The destructor and FreeHandle
    // both write to it, which lets a test read their order after the object is gone.
    explicit TCountedImage(std::vector<std::string>& log) : log_(log) {}
    ~TCountedImage() override { log_.push_back("freed"); }

protected:
    void FreeHandle() override { log_.push_back("FreeHandle"); }

private:
    std::vector<std::string>& log_;
};

TEST(PlatformSharedImage, CountsFromZeroAndFreesOnTheLastRelease) {
    std::vector<std::string> log;
    // There is no matching delete: the Release that brings the count back to zero destroys the
    // object. The pointer must not be used after that call, so the last check reads the log
    // instead of the image.
    auto* image = new TCountedImage(log);
    EXPECT_EQ(image->RefCount(), 0);
    image->Reference();
    image->Reference();
    EXPECT_EQ(image->RefCount(), 2);
    image->Release();
    EXPECT_EQ(image->RefCount(), 1);
    EXPECT_TRUE(log.empty());
    image->Release();
    // FreeHandle has to come before the destructor, while the derived object is still whole and
    // its override can still be reached.
    EXPECT_EQ(log, (std::vector<std::string>{"FreeHandle", "freed"}));
}

// ---- colours --------------------------------------------------------------

TEST(PlatformColors, ColorToRGBResolvesSystemColoursOnly) {
    EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
    EXPECT_EQ(ColorToRGB(clWindowText), 0x000000);
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
    EXPECT_EQ(ColorToRGB(clFuchsia), 0xFF00FF);
    // Red sits in the lowest byte: RGB(1, 2, 3) is 1 + (2 << 8) + (3 << 16), which is 0x030201.
    EXPECT_EQ(ColorToRGB(RGB(1, 2, 3)), 0x030201);
    // The special values pass through: callers test for them before resolving.
    EXPECT_EQ(ColorToRGB(clNone), 0x1FFFFFFF);
    EXPECT_EQ(ColorToRGB(clDefault), 0x20000000);
    EXPECT_EQ(ColorToRGB(0x02123456), 0x02123456);
    EXPECT_EQ(ColorToRGB(SystemColor(200)), 0);  // no such system colour

    // The window system sets the table at start.
    const TColor saved = ColorToRGB(clBtnFace);
    // The top byte is dropped on the way through: 0x7F123456 goes in and 0x123456 comes out.
    SetSystemColor(COLOR_BTNFACE, 0x7F123456);
    EXPECT_EQ(ColorToRGB(clBtnFace), 0x123456);
    // The table is shared by the whole process, so the saved colour goes back for later tests. The
    // check above is an EXPECT, which doesn't return early and skip this line.
    SetSystemColor(COLOR_BTNFACE, saved);
}

// ---- TGraphic -------------------------------------------------------------

// A graphic whose saved form is its bytes; it can be told to fail half way through saving.
class TBlobGraphic : public TGraphic {
public:
    ZELK_CLASS_NAME(TBlobGraphic)
    std::vector<uint8_t> bytes;
    bool failHalfWay = false;

    void Draw(TCanvas&, const TRect&) override {}
    void LoadFromStream(TStream& stream) override {
        // Takes whatever is left from the stream's current position, not the whole stream. A
        // caller that has just written to the stream must rewind it first.
        bytes.resize(static_cast<size_t>(stream.Remaining()));
        stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // Raised after the bytes are in place, so a handler sees the new content.
        Changed(this);
    }
    void SaveToStream(TStream& stream) override {
        // The half rounds down: 3 bytes are written as 1 and then 2. With failHalfWay set, 1000
        // bytes put 500 into the stream before the throw, so a save is broken off with real output
        // behind it.
        const int64_t half = static_cast<int64_t>(bytes.size()) / 2;
        stream.WriteBuffer(bytes.data(), half);
        if (failHalfWay) throw EWriteError(SWriteError);
        stream.WriteBuffer(bytes.data() + half, static_cast<int64_t>(bytes.size()) - half);
    }
    void Assign(TPersistent* source) override {
        // The cast accepts derived classes too, and a null source fails it and falls through to
        // the base class. Only the bytes are copied; failHalfWay stays as it was.
        if (auto* other = dynamic_cast<TBlobGraphic*>(source)) {
            bytes = other->bytes;
            return;
        }
        TGraphic::Assign(source);
    }

protected:
    bool GetEmpty() override { return bytes.empty(); }
    // The picture is one row with a pixel per byte, so size checks follow from the content: three
    // bytes give width 3 and height 1, no bytes give 0 by 0.
    int GetWidth() override { return static_cast<int>(bytes.size()); }
    int GetHeight() override { return bytes.empty() ? 0 : 1; }
    void SetWidthImpl(int value) override { bytes.resize(static_cast<size_t>(value)); }
    // Height follows from whether there are bytes, so there is nothing to store.
    void SetHeightImpl(int) override {}
};

class TOtherBlob : public TBlobGraphic {
public:
    // The class name is the one difference from the parent. It lets the equality test show that
    // equal bytes under another class are still unequal.
    ZELK_CLASS_NAME(TOtherBlob)
};

TEST(PlatformGraphic, ChangedRaisesOnChangeAndSetsModified) {
    TBlobGraphic graphic;
    int changes = 0;
    graphic.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &graphic);
        ++changes;
    };
    EXPECT_FALSE(graphic.Modified());
    // Null goes in on purpose: the handler above still expects the graphic itself as sender, not
    // the argument of Changed.
    graphic.Changed(nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(graphic.Modified());
    graphic.SetModified(false);
    EXPECT_FALSE(graphic.Modified());
    EXPECT_EQ(changes, 1);

    graphic.SetTransparent(true);
    graphic.SetTransparent(true);  // unchanged: no event
    EXPECT_TRUE(graphic.Transparent());
    EXPECT_EQ(changes, 2);

    graphic.SetPaletteModified(true);
    EXPECT_TRUE(graphic.PaletteModified());
    // The count stays at 2, because marking the palette modified raises no change event.
    EXPECT_EQ(changes, 2);
}

TEST(PlatformGraphic, ProgressPassesEverythingToOnProgress) {
    TBlobGraphic graphic;
    graphic.Progress(&graphic, TProgressStage::psStarting, 0, false, TRect{}, "");  // no handler: nothing
    std::vector<std::string> seen;
    graphic.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& rect,
                             const std::string& msg) {
        EXPECT_EQ(sender, &graphic);
        // Packs the arguments into one string, stage/percent/redraw/right/message, so "1/50/r/5/"
        // is psRunning, 50 %, redraw, right edge 5, no message. The cast also pins the stage
        // numbers to 0, 1 and 2. to_string widens percent to int, so it prints as a number and not
        // as a character.
        seen.push_back(std::to_string(static_cast<int>(stage)) + "/" + std::to_string(percent) + "/" +
                       (redraw ? "r" : "-") + "/" + std::to_string(rect.Right) + "/" + msg);
    };
    graphic.Progress(&graphic, TProgressStage::psStarting, 0, false, Rect(0, 0, 4, 4), "go");
    graphic.Progress(&graphic, TProgressStage::psRunning, 50, true, Rect(0, 0, 5, 5), "");
    graphic.Progress(&graphic, TProgressStage::psEnding, 100, false, Rect(0, 0, 6, 6), "");
    EXPECT_EQ(seen, (std::vector<std::string>{"0/0/-/4/go", "1/50/r/5/", "2/100/-/6/"}));
}

TEST(PlatformGraphic, EqualsComparesClassAndSavedBytes) {
    TBlobGraphic a, b;
    TOtherBlob other;
    EXPECT_TRUE(a.Equals(&b));  // both empty
    a.bytes = {1, 2, 3};
    EXPECT_FALSE(a.Equals(&b));
    b.bytes = {1, 2, 3};
    EXPECT_TRUE(a.Equals(&b));
    other.bytes = {1, 2, 3};
    EXPECT_FALSE(a.Equals(&other));
    EXPECT_FALSE(a.Equals(nullptr));

    // Property streaming uses the plain stream form by default.
    TMemoryStream data;
    a.WriteData(data);
    // Writing leaves the position at the end. Without the rewind nothing would remain to read and
    // c would stay empty.
    data.SetPosition(0);
    TBlobGraphic c;
    c.ReadData(data);
    EXPECT_EQ(c.bytes, a.bytes);
}

// ---- atomic SaveToFile ----------------------------------------------------

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-graph-XXXXXX").string();
        // mkdtemp fills in the X characters in the buffer it is given and creates the folder, so
        // pattern must be writable. Each TempDir gets a folder of its own.
        path = ::mkdtemp(pattern.data());
    }
    // Removes the folder with its content, also when a failed ASSERT leaves the test early.
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        // Lists direct children by name, without following links or entering subfolders. A
        // temporary file left beside the target would show up as an extra name.
        for (const auto& entry : std::filesystem::directory_iterator(path)) names.insert(entry.path().filename());
        return names;
    }
    std::string path;
};

std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    // A file that can't be opened gives an empty vector, not an error. The stream buffer iterators
    // copy raw bytes, so zeros and white space are kept.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Opening truncates an existing file, and the stream closes on return, so the content is on
    // file before the caller goes on.
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(PlatformGraphicSave, FailingSaveLeavesTheOldFileAndNoTemporary) {
    TempDir dir;
    const std::string name = dir.File("picture.blob");
    const std::vector<uint8_t> old = {'o', 'l', 'd', 0, 1, 2};
    WriteFile(name, old);

    TBlobGraphic graphic;
    graphic.bytes = std::vector<uint8_t>(1000, 0xAB);
    graphic.failHalfWay = true;
    // The throw comes after 500 of the 1000 bytes, more than the old file holds, so writing
    // straight into the target would be seen in the next check.
    EXPECT_THROW(graphic.SaveToFile(name), EWriteError);
    EXPECT_EQ(ReadFile(name), old);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"picture.blob"});
}

TEST(PlatformGraphicSave, SaveOntoAFolderFailsAndLeavesNoTemporary) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("taken"));
    // The file inside keeps the folder from being empty, so it can't be quietly removed or
    // replaced to make way for the picture.
    WriteFile(dir.File("taken/inside"), {1});
    TBlobGraphic graphic;
    graphic.bytes = {1, 2, 3};
    EXPECT_THROW(graphic.SaveToFile(dir.File("taken")), EStreamError);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("taken")));
    EXPECT_EQ(ReadFile(dir.File("taken/inside")), std::vector<uint8_t>{1});
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"taken"});
    EXPECT_THROW(graphic.SaveToFile(dir.File("missing/x.blob")), EStreamError);
}

TEST(PlatformGraphicSave, GoodSaveReplacesContentAndKeepsTheMode) {
    TempDir dir;
    const std::string name = dir.File("picture.blob");
    // Ten old bytes against three new ones: a save that overwrote without truncating would leave a
    // tail of nines.
    WriteFile(name, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    // 0640 differs from the 0644 a new file gets under umask 022, so the later check can tell a
    // kept mode from a fresh one.
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);

    TBlobGraphic graphic;
    graphic.bytes = {1, 2, 3};
    graphic.SaveToFile(name);
    EXPECT_EQ(ReadFile(name), graphic.bytes);
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    // The mask strips the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"picture.blob"});

    // A new file gets the usual mode for the process's umask.
    const mode_t mask = ::umask(022);
    graphic.SaveToFile(dir.File("new.blob"));
    ::umask(mask);
    ASSERT_EQ(::stat(dir.File("new.blob").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    TBlobGraphic loaded;
    loaded.LoadFromFile(dir.File("new.blob"));
    EXPECT_EQ(loaded.bytes, graphic.bytes);
    EXPECT_THROW(loaded.LoadFromFile(dir.File("absent.blob")), EFOpenError);
}

TEST(PlatformGraphicSave, SaveThroughALinkReplacesTheTargetAndKeepsTheLink) {
    TempDir dir;
    WriteFile(dir.File("real.blob"), {7, 7});
    // The link's target is relative, so it has to be resolved against the link's own folder and
    // not the working directory.
    std::filesystem::create_symlink("real.blob", dir.File("link.blob"));

    TBlobGraphic graphic;
    graphic.bytes = {1, 2, 3};
    graphic.SaveToFile(dir.File("link.blob"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.blob")));
    EXPECT_EQ(ReadFile(dir.File("real.blob")), graphic.bytes);
    EXPECT_EQ(dir.Entries(), (std::set<std::string>{"link.blob", "real.blob"}));
}

// ---- TPicture -------------------------------------------------------------

TGraphicClass BlobClass() {
    return TGraphicClass{"TBlobGraphic", [] { return std::unique_ptr<TGraphic>(new TBlobGraphic); }};
}

TEST(PlatformPicture, FileFormatRegistry) {
    ASSERT_NE(TPicture::FindFileFormat("bmp"), nullptr);
    EXPECT_EQ(TPicture::FindFileFormat("BMP")->GraphicClass.Name, "TBitmap");
    EXPECT_EQ(TPicture::FindFileFormat("blob"), nullptr);

    // Registered in capitals, looked up and stored in lower case, and used below for a file ending
    // in ".Blob": case doesn't matter at any step.
    TPicture::RegisterFileFormat("BLOB", "Blob Image", BlobClass());
    const TFileFormat* format = TPicture::FindFileFormat("blob");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->Extension, "blob");
    EXPECT_EQ(format->Description, "Blob Image");
    EXPECT_NE(TPicture::FileFilter().find("Blob Image (*.blob)|*.blob"), std::string::npos);

    TempDir dir;
    WriteFile(dir.File("a.Blob"), {5, 6, 7});
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TObject*) { ++changes; };
    picture.LoadFromFile(dir.File("a.Blob"));
    ASSERT_NE(dynamic_cast<TBlobGraphic*>(picture.Graphic()), nullptr);
    EXPECT_EQ(static_cast<TBlobGraphic*>(picture.Graphic())->bytes, (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(changes, 1);

    // Assigning a graphic stores a copy of it.
    TBlobGraphic graphic;
    graphic.bytes = {1};
    picture.Assign(&graphic);
    ASSERT_NE(picture.Graphic(), &graphic);
    EXPECT_EQ(static_cast<TBlobGraphic*>(picture.Graphic())->bytes, graphic.bytes);
    TPicture copy;
    copy.Assign(&picture);
    EXPECT_TRUE(copy.Graphic()->Equals(picture.Graphic()));
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Graphic(), nullptr);

    // The registry outlives the test, so the class is taken out again; this also sets up the
    // failing load below.
    TPicture::UnregisterGraphicClass("TBlobGraphic");
    EXPECT_EQ(TPicture::FindFileFormat("blob"), nullptr);
    try {
        picture.LoadFromFile(dir.File("a.Blob"));
        FAIL() << "an unregistered extension loaded";
    } catch (const EInvalidGraphic& error) {
        // The message carries the extension in lower case with its dot, though the file is named
        // "a.Blob".
        EXPECT_STREQ(error.what(), "Unknown picture file extension (.blob)");
    }
}

TEST(PlatformPicture, ClipboardFormatRegistry) {
    const TClipboardFormat blob = RegisterClipboardFormat("Blob Image");
    // Registered formats are numbered from 0xC000 up, clear of predefined ones such as CF_BITMAP,
    // which have no registered name.
    EXPECT_GE(blob, 0xC000);
    EXPECT_EQ(RegisterClipboardFormat("Blob Image"), blob);
    EXPECT_NE(RegisterClipboardFormat("Other Image"), blob);
    EXPECT_EQ(GetClipboardFormatName(blob), "Blob Image");
    EXPECT_EQ(GetClipboardFormatName(CF_BITMAP), "");

    EXPECT_TRUE(TPicture::SupportsClipboardFormat(CF_BITMAP));
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(blob));
    TPicture::RegisterClipboardFormat(blob, BlobClass());
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(blob));
    TPicture::UnregisterGraphicClass("TBlobGraphic");
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(blob));
    TPicture picture;
    EXPECT_THROW(picture.LoadFromClipboardFormat(blob, {1}, nullptr), EInvalidGraphic);
}

TEST(PlatformClassRegistry, RegisterFindAndUnregister) {
    EXPECT_FALSE(IsClassRegistered("TBlobGraphic"));
    RegisterClass("TBlobGraphic", [] { return std::unique_ptr<TPersistent>(new TBlobGraphic); });
    EXPECT_TRUE(IsClassRegistered("TBlobGraphic"));
    // FindClass returns the factory, and the second pair of parentheses calls it to make the
    // object.
    std::unique_ptr<TPersistent> made = FindClass("TBlobGraphic")();
    EXPECT_STREQ(made->ClassName(), "TBlobGraphic");
    UnregisterClass("TBlobGraphic");
    EXPECT_FALSE(IsClassRegistered("TBlobGraphic"));
    try {
        FindClass("TBlobGraphic");
        FAIL() << "an unregistered class was found";
    } catch (const EClassNotFound& error) {
        EXPECT_STREQ(error.what(), "Class TBlobGraphic not found");
    }
}

// ---- clipboard ------------------------------------------------------------

TEST(PlatformClipboard, BitmapTravelsThroughTheMemoryClipboard) {
    TBitmap source;
    source.SetSize(3, 2);
    source.Canvas().SetPixels(0, 0, clRed);
    source.Canvas().SetPixels(2, 1, clBlue);

    TClipboardFormat format = 0;
    TClipboardData data;
    HPALETTE palette = nullptr;
    source.SaveToClipboardFormat(format, data, palette);
    EXPECT_EQ(format, CF_BITMAP);
    Clipboard().Open();
    // Clearing between Open and SetData drops formats left by earlier use, which the CF_DIB check
    // below depends on.
    Clipboard().Clear();
    Clipboard().SetData(format, data);
    Clipboard().Close();

    ASSERT_TRUE(Clipboard().HasFormat(CF_BITMAP));
    EXPECT_FALSE(Clipboard().HasFormat(CF_DIB));
    TPicture picture;
    picture.LoadFromClipboardFormat(CF_BITMAP, Clipboard().GetData(CF_BITMAP), nullptr);
    auto* loaded = dynamic_cast<TBitmap*>(picture.Graphic());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Width(), 3);
    EXPECT_EQ(loaded->Canvas().Pixels(0, 0), clRed);
    EXPECT_EQ(loaded->Canvas().Pixels(2, 1), clBlue);
    // A pixel that was never set comes through as black.
    EXPECT_EQ(loaded->Canvas().Pixels(1, 1), clBlack);

    TBitmap other;
    // The data is a valid bitmap; the format number alone makes the load fail.
    EXPECT_THROW(other.LoadFromClipboardFormat(RegisterClipboardFormat("Blob Image"), data, nullptr),
                 EInvalidGraphic);
    TBlobGraphic blob;
    EXPECT_THROW(blob.SaveToClipboardFormat(format, data, palette), EInvalidGraphic);

    TMemoryClipboard clipboard;
    clipboard.SetData(7, {1});
    // A second SetData for the same format replaces the first and doesn't append to it.
    clipboard.SetData(7, {2, 3});
    EXPECT_EQ(clipboard.GetData(7), (TClipboardData{2, 3}));
    EXPECT_TRUE(clipboard.GetData(8).empty());
    clipboard.Clear();
    EXPECT_FALSE(clipboard.HasFormat(7));
}

}  // namespace
}  // namespace zelk
