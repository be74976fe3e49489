// Unit ZelkGIF: the GIF image model and its codec.
//
// Contents
//   1. Format values and unit settings          (GIFClipFormat, AcceptDamagedData)
//   2. Colour tables and colour helpers         (TGIFColorMap, BitsForColorCount, ...)
//   3. Extensions and extension-list helpers    (TExtension, LastExtensionOfKind, ...)
//   4. Shared header and coded data             (TGIFData, TGIFItem, TSharedRef)
//   5. Frames                                   (TGIFFrame)
//   6. Images                                   (TGIFImage)
//   7. LZW decoding and the interlaced row order (DecodeLZW, NextInterlacedRow)
//   8. Frame bitmaps and drawing                (ColorMapToQuads, PaintFrame)
//   9. Encoding and writing                     (EncodeLZW, FillColorsFromQuads, PutSubBlocks)
//  10. Registration with the picture framework  (RegisterZelkGIF, UnregisterZelkGIF)
//
// The model is used from one thread at a time; nothing here takes a lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Bitmap.h"
#include "platform/base/BmpFormat.h"
#include "platform/base/Canvas.h"
#include "platform/base/Classes.h"
#include "platform/base/Graphics.h"
#include "platform/base/Types.h"

namespace zelk {

class TGIFImage;
class TGIFFrame;

// ---- 1. Format values and unit settings -------------------------------------

inline constexpr uint8_t kExtensionIntroducer = 0x21;  // "!"
inline constexpr uint8_t kImageIntroducer = 0x2C;      // ","
inline constexpr uint8_t kTrailer = 0x3B;              // ";"
// Bits of the packed field of the logical screen and image descriptors.
inline constexpr uint8_t kColorTableFlag = 0x80;  // a colour table follows
inline constexpr uint8_t kInterlaceFlag = 0x40;   // image descriptor only: rows in interlaced order
inline constexpr uint8_t kTableSizeMask = 0x07;   // the table holds 2^(field + 1) colours

// Error texts of the unit (the platform's "Stream read error" is SReadError).
inline constexpr const char* SUnknownGIFVersion = "Unknown GIF version";
inline constexpr const char* SUnrecognizedExtension = "Unrecognized extension block: %.2X";
inline constexpr const char* SWrongColorCount = "Wrong number of colors; must be a power of 2";
inline constexpr const char* SCannotChangeSize = "Cannot change the Size of a GIF image";
inline constexpr const char* SCodeSizeNotInRange = "GIF code size not in range 2 to 9";
inline constexpr const char* SEncodedDataCorrupt = "GIF encoded data is corrupt";
inline constexpr const char* SNoGIFDataToWrite = "No GIF Data to write";
inline constexpr const char* SEncodingError = "GIF image encoding error";

// Damaged frame data are tolerated and marked (IsDamaged) while true, rejected with
// an error while false. Initially true; the system never changes it. An image may
// carry a policy of its own instead (TGIFImage::Damage).
extern bool AcceptDamagedData;

// What damaged data do: raise an error, or end the decode and mark the frame.
enum TDamagePolicy : uint8_t { dpReject = 0, dpTolerate = 1 };
// The policy that AcceptDamagedData chooses.
inline TDamagePolicy CurrentDamagePolicy() { return AcceptDamagedData ? dpTolerate : dpReject; }

// The clipboard format registered under "GIF Image" (0 until registration ran).
extern TClipboardFormat GIFClipFormat;
inline constexpr const char* kGIFClipboardFormatName = "GIF Image";

// ---- 2. Colour tables and colour helpers ------------------------------------

// A GIF colour table, copied by value as a whole. Count 0 means "no table".
struct TGIFColorMap {
    int32_t Count = 0;
    uint8_t Entries[256][3] = {};  // red, green, blue, in file order
};

// 1..8 for 2, 4, ..., 256; any other count raises SWrongColorCount.
uint8_t BitsForColorCount(uint16_t count);
// R + 256 G + 65536 B of a table entry.
TColor TripleToColor(const uint8_t entry[3]);
// (Y, Y, Y) with Y = (77 R + 150 G + 29 B) shr 8 of the colour's three low bytes.
TColor GrayOfColor(TColor color);
// Grays the first Count entries in place (all 256 when Count is 0 or 256).
void GrayColorMap(TGIFColorMap& map);
// The first of the first Count entries equal to ColorToRGB(color); -1 for none or clNone.
int32_t IndexOfColor(const TGIFColorMap& map, TColor color);

// ---- 3. Extensions ---------------------------------------------------------

enum TExtensionKind : uint8_t { ekGraphicControl = 0, ekPlainText = 1, ekApplication = 2, ekComment = 3 };
// The GIF label of each kind, indexed by kind.
inline constexpr uint8_t kExtensionLabels[4] = {0xF9, 0x01, 0xFF, 0xFE};

// The 3-bit disposal code of a frame, stored as it came.
using TFrameDisposal = uint8_t;

enum TGIFSignature : uint8_t { sgNone = 0, sg87a = 1, sg89a = 2 };
// The version text of each signature, indexed by value.
inline constexpr const char* kSignatureTexts[3] = {"", "87a", "89a"};

// Sizes of the fixed part that follows each label (block-size byte included).
inline constexpr int kGraphicControlHeaderSize = 6;
inline constexpr int kPlainTextHeaderSize = 13;
inline constexpr int kApplicationHeaderSize = 12;
inline constexpr int kMaxExtensionHeaderSize = 13;

// Graphic control packed byte: bit 0 transparency, bits 2..4 disposal.
inline constexpr uint8_t kTransparencyFlag = 0x01;

// One extension block: the fixed part exactly as read and its data sub-blocks.
class TExtension : public TPersistent {
public:
    ZELK_CLASS_NAME(TExtension)
    TExtensionKind Kind = ekGraphicControl;
    // One string per data sub-block (1..255 bytes each), or none.
    std::unique_ptr<TStringList> SubBlocks;
    std::array<uint8_t, kMaxExtensionHeaderSize> Header{};

    // From another TExtension: Kind, Header and (when the source has them) the sub-blocks.
    void Assign(TPersistent* source) override;
    // An application extension that carries the loop (repeat) count.
    bool DescribesLooping() const;
};

using TExtensionList = TList<std::unique_ptr<TExtension>>;

// Frees the extensions (front first) and then the list; nothing for no list.
void DisposeExtensionList(std::unique_ptr<TExtensionList>& list);
// The last extension of that kind in list order, skipping empty entries; none for no list.
TExtension* LastExtensionOfKind(const TExtensionList* list, TExtensionKind kind);

// ---- 4. Shared header and coded data ------------------------------------------

// Holds one reference to a shared image and releases it when replaced or destroyed.
template <typename T>
class TSharedRef {
public:
    TSharedRef() = default;
    explicit TSharedRef(T* object) { Reset(object); }
    ~TSharedRef() { Reset(nullptr); }
    TSharedRef(const TSharedRef& other) { Reset(other.object_); }
    TSharedRef& operator=(const TSharedRef& other) {
        Reset(other.object_);
        return *this;
    }
    // References the new object first, so resetting to the object already held is safe.
    void Reset(T* object) {
        if (object != nullptr) object->Reference();
        T* old = object_;
        object_ = object;
        if (old != nullptr) old->Release();
    }
    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// The image-wide header data, shared between images after assignment.
class TGIFData : public TSharedImage {
public:
    TStringList Comments;
    uint8_t PixelAspect = 0;
    uint8_t ColorBits = 0;        // global table size field + 1
    uint8_t ColorResolution = 0;  // colour resolution field + 1
    TGIFColorMap GlobalColors;

protected:
    void FreeHandle() override { Comments.Clear(); }
};

// The coded data of one frame, shared between frames after assignment.
class TGIFItem : public TSharedImage {
public:
    // Minimum code size byte, then the data sub-blocks, as in the file.
    std::unique_ptr<TMemoryStream> CodeStream;
    TPoint Extent;  // width (X) and height (Y)
    uint8_t DescriptorFlags = 0;
    uint8_t ColorBits = 0;  // 0 when neither a local nor a global table exists (see DefaultColorMap)
    TGIFColorMap Colors;    // local table, or a copy of the global one

protected:
    void FreeHandle() override {
        if (CodeStream) CodeStream->SetSize(0);
    }
};

// What one decode of a frame's coded data met (DecodeLZW below).
struct TLzwDecodeResult {
    // Damaged data were met and tolerated: decoding stopped there.
    bool Damaged = false;
    // Every pixel was decoded (an End code after the last pixel is not needed).
    bool Complete = false;
    // A code above the next free table entry, or a string code where only a pixel
    // can come (first, or right after a Clear), was read. The decode goes on as
    // the rules say (the last string and its first pixel, or the code's low bits),
    // but no encoder writes such a code: the data were changed on the way.
    bool CodeBeyondTable = false;
    // The pixels decoded, in the order the data hold them. The raster's pixels
    // after them are not written (or set back to zero): a caller that did not
    // clear the raster first clears them.
    int64_t Pixels = 0;

    // Whether the data showed damage, tolerated or taken as the rules say: what a
    // viewer or a decoding library reports as a damaged frame.
    bool DamageSeen() const { return Damaged || CodeBeyondTable; }
};

// ---- 5. Frames ---------------------------------------------------------------

class TGIFFrame : public TPersistent {
public:
    ZELK_CLASS_NAME(TGIFFrame)
    explicit TGIFFrame(TGIFImage* owner);
    ~TGIFFrame() override;
    TGIFFrame(const TGIFFrame&) = delete;
    TGIFFrame& operator=(const TGIFFrame&) = delete;

    TGIFImage* OwnerImage = nullptr;                // not owned
    std::unique_ptr<TBitmap> RenderedBitmap;        // made on first use of FrameBitmap
    TSharedRef<TGIFItem> Item;                      // always present
    std::unique_ptr<TExtensionList> ExtensionList;  // graphic control and comment extensions
    TPoint Placement;
    bool IsInterlaced = false;
    bool IsDamaged = false;
    // What the last decode of the coded data met (nothing before the first one).
    TLzwDecodeResult LastDecode;
    bool IsGray = false;
    TColor KeyColor = clNone;
    uint16_t DelayMs = 0;
    TFrameDisposal Disposal = 0;
    bool HasLocalColors = false;
    // Where the image descriptor's "," lay in the data the frame was read from; -1
    // for a frame not read from data.
    int64_t DataOffset = -1;

    // A fresh TGIFItem and default placement, timing and transparency; the bitmap
    // and the extensions stay.
    void ResetItem();
    // A new, empty RenderedBitmap.
    void ResetBitmap();

    // The comment extension's lines (the last one), made on request.
    TStrings* FindCommentLines(bool create);
    TStrings* CommentLines() { return FindCommentLines(true); }
    void SetCommentLines(const TStrings& lines);

    // Reads the image block that follows a "," introducer (descriptor, local
    // colour table, coded data) and applies the graphic control extensions.
    void ReadFrame(TStream& stream);

    // The colour index its transparent pixels hold in the coded data: the graphic
    // control's index while it still names the key colour, else the table's first
    // entry of the key colour; -1 without a key colour. Pixels of other indices
    // are opaque even where their colour equals the key colour.
    int TransparentIndex() const;
    // Whether FrameBitmap holds the indices of the coded data (a palette bitmap
    // decoded from them), so that it can be drawn by TransparentIndex.
    bool HoldsCodedIndices() const;

    // The decoded picture, decoded on first use and kept; an empty bitmap when the
    // frame has no coded data.
    TBitmap* FrameBitmap();
    // 0 without bitmap and coded data; otherwise the size of FrameBitmap.
    int FrameWidth();
    int FrameHeight();
    // Writes the frame as a BMP file image (palette bitmap of 1, 4 or 8 bits).
    void DecodeToBMPStream(TMemoryStream& stream);

    // Assignment: from another frame the coded data are shared; from an image its
    // selected frame; from another graphic through the bitmap (the frame then has
    // no coded data until it is encoded).
    void Assign(TPersistent* source) override;
    void AssignTo(TPersistent* dest) override;

    // New coded data from RenderedBitmap (reduced to 8 bits first when deeper).
    void EncodeFromBitmap();
    // New coded data, colour table and extent from a BMP file image of 1, 4 or 8 bits.
    void EncodeFromBMPStream(TMemoryStream& stream);
    // Brings the graphic control extension in line with delay, key colour and
    // disposal, and drops comment extensions without lines.
    void SyncExtensions();
    // Through the colour table when the frame has coded data, else through its bitmap.
    void ConvertFrameToGray(bool force);

    // The parts of the frame the writer puts out.
    void PutExtensions(TStream& out) const;
    void PutImageDescriptor(TStream& out);
    void PutLocalColors(TStream& out);
    void PutImageData(TStream& out);

private:
    struct TImageDescriptor;
    TImageDescriptor CopyImageBlock(TStream& source, TMemoryStream& dest);
    void CopySubBlocks(TMemoryStream& source, uint8_t codeSize, TMemoryStream& dest);
    void ApplyGraphicControls();
    void DecodeIntoBitmap(TBitmap& bitmap);
    void AssignFrame(TGIFFrame& source);
    void AssignGraphic(TGraphic& source);
};

using TFrameList = TList<std::unique_ptr<TGIFFrame>>;

// ---- 6. Images ---------------------------------------------------------------

// The progress callback of the codec: stage, percent done, message.
using TCodecProgressEvent = std::function<void(TProgressStage stage, uint8_t percentDone, const std::string& msg)>;

// What the last load found at the start of its data. An empty stream loads as an
// empty image, and a logical screen or global colour table cut short is read as
// far as it goes, without an error; a program that opens a file tells the user
// from this record whether the file held a GIF at all.
struct TGIFReadSummary {
    int64_t Bytes = 0;            // the bytes of GIF data the load was given
    bool ScreenComplete = false;  // signature, version and the whole logical screen descriptor
    bool ColorsComplete = false;  // and the whole global colour table, when one is announced
    bool TrailerRead = false;     // a trailer byte ended the data (not merely their end)

    // Holds a header and screen (and table) at least: a GIF, even without frames.
    bool HoldsGif() const { return ScreenComplete && ColorsComplete; }
};

class TGIFImage : public TGraphic {
public:
    ZELK_CLASS_NAME(TGIFImage)
    TGIFImage();
    ~TGIFImage() override;
    TGIFImage(const TGIFImage&) = delete;
    TGIFImage& operator=(const TGIFImage&) = delete;

    TSharedRef<TGIFData> SharedData;           // always present
    TGIFSignature SignatureVersion = sgNone;
    std::unique_ptr<TFrameList> FrameList;     // always present
    int32_t SelectedFrame = -1;
    TColor ScreenBackground = clNone;
    bool Loops = false;
    uint16_t LoopRepeats = 1;                  // 0 = forever
    bool Damaged = false;
    TGIFReadSummary LastRead;                  // set by every load
    // Frames whose data the reader found cut short decode as far as the data go,
    // as viewers show such files, instead of raising "Stream read error" (while
    // AcceptDamagedData). Off unless a program turns it on; loads keep it.
    bool DecodeCutFrames = false;
    // The damage policy of this image's reads and decodes; empty, AcceptDamagedData
    // decides. Images used on several threads each carry their own.
    std::optional<TDamagePolicy> Damage;
    TDamagePolicy DamagePolicy() const { return Damage ? *Damage : CurrentDamagePolicy(); }

    // 0 while the image is empty, else the stored logical screen size.
    uint16_t LogicalWidth() { return GetEmpty() ? 0 : logicalWidth_; }
    uint16_t LogicalHeight() { return GetEmpty() ? 0 : logicalHeight_; }
    uint16_t StoredLogicalWidth() const { return logicalWidth_; }
    uint16_t StoredLogicalHeight() const { return logicalHeight_; }
    void SetLogicalWidth(uint16_t value) { logicalWidth_ = value; }
    void SetLogicalHeight(uint16_t value) { logicalHeight_ = value; }

    // New header data and no frames; keeps the stored logical screen size and
    // raises no change notification.
    void ResetToEmpty();
    void FreeFrames();
    int FrameCount() const { return FrameList->Count(); }
    // The frame at index; outside the list the platform's list error.
    TGIFFrame* FrameAt(int index) const { return (*FrameList)[index].get(); }

    // Reading: the rest of the stream, the framed form (32-bit length first), or
    // count bytes from the stream's position. DecodeFirst decodes frame 0 at once.
    void LoadFromStream(TStream& stream) override;
    void ReadData(TStream& stream) override;
    void LoadGIFData(int64_t count, TStream& stream, bool decodeFirst);
    // Reading frame by frame, for a caller that holds one frame at a time: the
    // image is emptied and StartReading reads the header, logical screen and
    // global table from data's position; each ReadNextFrame adds the next frame
    // (with the extensions before it) to the frame list and says whether there was
    // one. Frames read may be deleted between calls. Errors as LoadGIFData's.
    void StartReading(TMemoryStream& data);
    bool ReadNextFrame(TMemoryStream& data);

    // Writing (composed by the writer).
    void SaveToStream(TStream& stream) override;
    void WriteData(TStream& stream) override;
    // The whole GIF data composed in memory, then written (after a 32-bit length
    // when framed). Prepares the frames first.
    void SaveGIFData(TStream& stream, bool framed);
    // Encodes frames held only as bitmaps and syncs their graphic control extensions.
    void PrepareFrames();
    // The parts of the file the writer puts out from the image's own fields
    // (SignatureVersion, LoopRepeats), for writers that put out frames one by one.
    void PutSignature(TStream& out);
    void PutLoopExtension(TStream& out);
    // Every frame, the background colour and with it the global table turned gray;
    // force encodes frames held only as bitmaps at once.
    virtual void ConvertToGray(bool force);

    // Assignment: from another image the header and coded data are shared; from a
    // frame or a bitmap the image gets one frame.
    void Assign(TPersistent* source) override;
    void AssignTo(TPersistent* dest) override;
    // Adds a frame assigned from graphic, selects it and returns its index.
    virtual int AppendFrame(TGraphic* graphic);
    // The selected frame's bitmap (frame 0 when none is selected); an image without
    // frames first gets one empty frame.
    TBitmap* CurrentBitmap();

    // Raises OnProgress with this image as sender; what the decoder reports through.
    void ReportCodecProgress(TProgressStage stage, uint8_t percentDone, const std::string& msg);
    // A progress callback for the codec, empty when nobody listens to OnProgress.
    TCodecProgressEvent CodecProgress();

    // Grows the logical screen to hold every frame (decoding frames as needed).
    void FitLogicalScreen();
    // Draws the selected frame (keyed when GetTransparent).
    void Draw(TCanvas& canvas, const TRect& rect) override;
    // Same shared header data.
    bool Equals(TGraphic* graphic) override;

    // Clipboard exchange: the framed GIF data under "GIF Image" (and the plain bytes
    // under "image/gif") beside a bitmap of frame 0; pasting prefers the GIF data.
    void LoadFromClipboardFormat(TClipboardFormat format, const TClipboardData& data, HPALETTE palette) override;
    void SaveToClipboardFormat(TClipboardFormat& format, TClipboardData& data, HPALETTE& palette) override;

protected:
    bool GetEmpty() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetWidthImpl(int value) override;
    void SetHeightImpl(int value) override;
    HPALETTE GetPalette() override;
    bool GetTransparent() override;

private:
    void CheckSignature(TStream& stream);
    uint8_t ReadLogicalScreen(TStream& stream, uint8_t& packed);
    void ReadGlobalColors(TStream& stream, uint8_t packed, uint8_t backgroundIndex);
    std::unique_ptr<TExtensionList> CollectExtensions(TMemoryStream& data, uint8_t& sep);
    void ReadFramesAndExtensions(TMemoryStream& data);
    void ParseGIFData(TMemoryStream& data);
    void AddImageComments(const TExtensionList& list);
    void DecodeFirstFrame();
    void PutLogicalScreen(TStream& out);
    void AssignImage(TGIFImage& source);
    void AssignSingleFrame(TGIFFrame& source);
    TGIFFrame* FrameForPalette();

    uint16_t logicalWidth_ = 0;
    uint16_t logicalHeight_ = 0;
    // The separator ReadNextFrame goes on from.
    uint8_t pendingSeparator_ = 0;
};

// ---- 7. LZW decoding -------------------------------------------------------

// The minimum code sizes the decoder accepts.
inline constexpr int kMinLzwCodeSize = 2;
inline constexpr int kMaxLzwCodeSize = 9;
inline constexpr int kMaxLzwCodeWidth = 12;
inline constexpr int kLzwTableSize = 4096;

// The next row of an interlaced picture (pass starts at 0). Passes visit rows
// 0, 8, 16..; 4, 12..; 2, 6..; 1, 3..; a returned row >= height ends the picture.
int NextInterlacedRow(int row, int height, int& pass);

// Where decoded indices go. Picture row y starts at Pixels + y * Stride, so a
// bottom-up BMP pixel array has a negative Stride. Pixels are packed with the
// leftmost pixel in the high bits at 1 and 4 bits per pixel; other depths than
// 1, 4 and 8 store nothing. The caller zero-fills the raster: pixels no code
// writes keep index 0.
struct TLzwRaster {
    uint8_t* Pixels = nullptr;
    int Width = 0;
    int Height = 0;
    int64_t Stride = 0;
    int BitsPerPixel = 8;
};

// The pixel array of a BMP file image: rows of ScanLineBytes, stored bottom-up.
TLzwRaster BottomUpRaster(uint8_t* bits, int width, int height, int bitsPerPixel);
// The same rows stored top-down, as a bitmap's scan lines are.
TLzwRaster TopDownRaster(uint8_t* bits, int width, int height, int bitsPerPixel);

struct TLzwDecodeOptions {
    bool Interlaced = false;
    // The frame's colour table holds 2^ColorBits colours; indices are cut to that many bits.
    uint8_t ColorBits = 8;
    TDamagePolicy Damage = dpTolerate;
    // The data were found cut short: while damage is tolerated, their end stops
    // the decode as damage does (pixels not reached keep index 0) instead of
    // raising "Stream read error".
    bool CutShort = false;
    // Told psStarting, psRunning once per code, and psEnding (100, or 0 with the
    // error's message); nothing is measured while it is empty.
    TCodecProgressEvent Progress{};
};

// Decodes the coded data that start at codeStream's position (minimum code size
// byte, then sub-blocks) into raster. Codes below 2^c (c the minimum code size)
// are pixels, Clear and End follow, strings start at 2^c + 2; a code stream reads
// as if a Clear code came first. Decoding ends with the last pixel, at an End code
// (pixels not reached keep index 0), or at damaged data; data that end before
// either raise "Stream read error". Damaged data are a code size outside 2..9 or a
// string chain that loops; options.Damage rejects them with SCodeSizeNotInRange or
// SEncodedDataCorrupt, or tolerates them. The stream is left after the last
// sub-block read.
TLzwDecodeResult DecodeLZW(TStream& codeStream, const TLzwRaster& raster, const TLzwDecodeOptions& options);

// What decoding a frame's picture reads, taken on the thread that owns the frame,
// so that another thread can decode it meanwhile without touching the frame (the
// animator decodes the frames after the one shown ahead of time). The coded data
// are referred to, not copied: they must not change until the decode has ended.
struct TFrameDecodeJob {
    const uint8_t* Code = nullptr;  // minimum code size byte, then the sub-blocks
    int64_t CodeBytes = 0;
    TPoint Extent;
    TGIFColorMap Colors;
    // As the frame's own decode would take them (depth, row order, damage).
    TLzwDecodeOptions Options;
};

// The job for frame's picture; false when there is nothing to decode ahead: the
// frame has its picture or no coded data, or somebody follows the image's decoding
// progress (reported on the image's own thread).
bool DecodeJobFor(TGIFFrame& frame, TFrameDecodeJob& job);
// Any thread: the picture FrameBitmap would decode from the job's data, and in
// result what the decode met. Raises what decoding raises.
std::unique_ptr<TBitmap> DecodeFrameJob(const TFrameDecodeJob& job, TLzwDecodeResult& result);
// The frame's thread: the frame takes a picture DecodeFrameJob made from its data,
// and that decode's result as its LastDecode, unless it has a picture already.
void AdoptDecodedBitmap(TGIFFrame& frame, std::unique_ptr<TBitmap> bitmap, const TLzwDecodeResult& result);

// ---- 8. Frame bitmaps and drawing ---------------------------------------------

// 256 palette entries: the map's colours (all 256 when Count is 0 or 256), the rest
// (128, 128, 128) with reserved byte 128.
std::array<TRGBQuad, 256> ColorMapToQuads(const TGIFColorMap& map);

// The table a frame without any colour table (none of its own, none in the file)
// is shown with: 2^b grays from black to white, b its minimum code size cut to
// 1..8, so that every pixel code its data can hold has a shade of its own.
TGIFColorMap DefaultColorMap(int codeSize);

// The colours a frame is shown with: Map is its table (Bits its depth), or
// Fallback, DefaultColorMap of its code size, when the frame has none.
struct TFrameColors {
    TGIFColorMap Fallback;
    const TGIFColorMap* Map = nullptr;
    uint8_t Bits = 0;
};
void ChooseFrameColors(TGIFItem& item, TFrameColors& colors);

// Draws the frame stretched into rect; with transparent and a KeyColor the key
// colour's pixels leave the canvas unchanged.
void PaintFrame(TGIFFrame& frame, TCanvas& canvas, const TRect& rect, bool transparent);

// ---- 9. Encoding and writing -------------------------------------------------

// Writes the whole image data block of a raster laid out as a bottom-up BMP pixel
// array (1, 4 or 8 bits per pixel; rows padded to 4 bytes): the minimum code size,
// the codes in sub-blocks of 255 bytes, the terminator. Appends at the stream's
// position. Only biWidth, biHeight and biBitCount of header are read.
void EncodeLZW(TStream& stream, const BITMAPINFOHEADER& header, bool interlaced, const TCodecProgressEvent& progress,
               const uint8_t* bits);
// Clears map and fills its first Min(256, count) entries from the quads.
void FillColorsFromQuads(TGIFColorMap& map, const TRGBQuad* quads, int count);
// Data sub-blocks of the strings (each cut to 255 bytes, empty ones skipped) and the terminator.
void PutSubBlocks(TStream& out, const TStrings* lines);

// ---- 10. Registration ---------------------------------------------------------

// Registers "GIF Image", the classes TGIFFrame and TGIFImage and the picture
// format "gif" ("CompuServe GIF Image"). Runs at program start; idempotent.
void RegisterZelkGIF();
// Removes TGIFImage from the picture framework (what the unit does when it ends).
void UnregisterZelkGIF();

inline constexpr const char* kGIFFileExtension = "gif";
inline constexpr const char* kGIFFileDescription = "CompuServe GIF Image";

}  // namespace zelk
