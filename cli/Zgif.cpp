// zgif: the GIF engines of the animator for scripts. No window system is needed.
//
// Exit status: 0 on success, 1 when a file cannot be read, converted or written
// (the message names the file), 2 for a command line that makes no sense.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/Animate.h"
#include "cli/FrameDamage.h"
#include "cli/Frames.h"
#include "cli/Json.h"
#include "cli/OutputLimit.h"
#include "cli/Picture.h"
#include "cli/Png.h"
#include "cli/StagingFolder.h"
#include "colour/ZelkGraph.h"
#include "compose/OptimizeImage.h"
#include "gif/LoopBlocks.h"
#include "gif/ZelkGIF.h"
#include "platform/base/Bitmap.h"
#include "platform/base/Errors.h"
#include "platform/base/InterruptCleanup.h"
#include "platform/base/Limits.h"
#include "platform/base/ZeroedMemory.h"

namespace zelk::cli {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// A command line that makes no sense: reported with the usage, exit status 2.
struct UsageError {
    // Printed after "zgif: " and followed by the help of the command. The type has no
    // std::exception base, so Main needs its own handler for it, and a Run function may throw it
    // as well as the parser.
    std::string message;
};

// The file the current step works on, so an error can name it.
std::string currentFile;

// What ParseOptions makes of one command line. It checks the number of positional arguments
// against the command before returning, so the Run functions index positional without looking at
// its size.
struct Options {
    std::vector<std::string> positional;
    bool json = false;
    bool help = false;
    bool keepDamaged = false;
    // In bytes, as ParseSize returns it; LoadFramesToWrite hands it to CheckOutputFits.
    int64_t maxOutput = kDefaultMaxOutput;
    // Kept as text so that empty can mean "not given", which the commands take differently: encode
    // falls back to refined, quantize refuses to run, animate keeps the value AnimateOptions
    // starts with.
    std::string reduction;
    TDithering dithering = TDithering::None;
    // Filled for animate, but optimize reads its lossy value from here too.
    AnimateOptions animate;
};

// One row of the command table: Main finds it by name, ParseOptions checks the arguments against
// it, the help functions print its texts, and run does the work. Failure is signalled by throwing,
// since run returns nothing.
struct Command {
    const char* name;
    const char* synopsis;
    const char* description;
    // The exact number of positional arguments, unless moreArguments is set.
    size_t arguments;
    std::function<void(const Options&)> run;
    bool moreArguments = false;  // arguments is the least number
};

// ---- reading and writing files ---------------------------------------------------

std::string ColorText(TColor color) {
    const auto c = static_cast<uint32_t>(ColorToRGB(color));
    // Room for exactly "#", six hex digits and the closing zero. Red sits in the low byte of the
    // value, so 0x0000ff becomes "#ff0000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// Loads the whole file into stream. The name goes into currentFile before anything can fail, so
// that Main's message names this file.
void ReadFileInto(const std::string& fileName, TMemoryStream& stream) {
    currentFile = fileName;
    std::error_code error;
    // A directory is turned down by name here, before the load is tried. The overload with an
    // error code does not throw: for a missing file it gives false, and the load below reports the
    // reason.
    if (std::filesystem::is_directory(fileName, error)) throw Exception(std::strerror(EISDIR));
    try {
        stream.LoadFromFile(fileName);
    } catch (const EFOpenError&) {
        // The reason is taken from errno as the failed open left it, so no call that could change
        // errno may come before this line.
        throw Exception(std::strerror(errno));
    }
}

// The library loads an empty stream as an empty image and reads a cut screen or
// colour table as far as it goes; a file given on the command line must hold at
// least a whole header, screen and global table to count as a GIF.
// A file cut before its first image, wherever it is cut, is none either: what it
// holds up to there (a loop count, a comment) describes no picture.
void CheckHoldsGif(const TGIFReadSummary& read, int frames) {
    // The checks go from the front of the file to its end, so the message names the earliest part
    // that is missing.
    if (read.Bytes == 0) throw Exception("empty file, not a GIF");
    if (!read.ScreenComplete) throw Exception("not a GIF: the file ends inside its header");
    if (!read.ColorsComplete) throw Exception("not a GIF: the file ends inside its global colour table");
    // A file without images passes when its trailer was read. The count given in frames includes a
    // frame that LoadGif took out: one damaged frame and nothing else gives 0 + 1 = 1, which is
    // still a GIF with an image.
    if (frames == 0 && !read.TrailerRead) throw Exception("not a GIF: the file ends before its first image");
}

// Loads a GIF named on the command line. Frame 0 is decoded while loading; when
// that fails the library leaves the image without it. That fails the command as
// any damaged frame does, unless a command that writes (writing given) keeps what
// decodes: then the rest goes on, and the number of frames taken out (0 or 1) is
// returned.
int LoadGif(const std::string& fileName, TGIFImage& image, const DamageHandling* writing = nullptr) {
    TMemoryStream data;
    ReadFileInto(fileName, data);
    int takenOut = 0;
    try {
        image.LoadFromStream(data);
    } catch (const EOutOfResources& e) {
        // Thrown again as the same type with the frame's number in front, as RunIndexes does for
        // the frames it decodes later.
        throw EOutOfResources(std::string("frame 0 ") + e.what());
    } catch (const EReadError&) {
        // The data end inside the first image's descriptor or colour table.
        if (image.FrameCount() == 0 && image.SelectedFrame != 0)
            throw Exception("not a GIF: the file ends before its first image");
        // Other read errors keep their own text; they are not treated as a damaged frame, so
        // --keep-damaged does not get past them.
        throw;
    } catch (const Exception& e) {
        // Frame 0 selected after a failed load: it was read whole but did not decode.
        if (image.SelectedFrame != 0) throw;
        // Reached with SelectedFrame at 0, the sign that the first frame was read but did not
        // decode. From here there are three ways on: no writing given fails with the damage alone,
        // writing without keepDamaged adds the hint about the option, and with keepDamaged loading
        // goes on.
        const std::string damage = DamageText(0, DamageOfError(e.what()));
        if (writing == nullptr) throw Exception(damage);
        if (!writing->keepDamaged) throw Exception(damage + "; --keep-damaged writes what can be read");
        std::fprintf(stderr, "zgif: %s: %s: left out\n", fileName.c_str(), damage.c_str());
        // The damaged frame is gone from the list, so index 0 now means the next frame of the
        // file; with no frame left the selection becomes -1.
        image.SelectedFrame = image.FrameCount() > 0 ? 0 : -1;
        takenOut = 1;
    }
    // Also runs after a damaged frame was left out, so --keep-damaged does not let a file through
    // that ends inside its header or global table. Callers store the result in
    // DamageHandling::firstIndex, since the image's frame numbers then start one later than the
    // file's.
    CheckHoldsGif(image.LastRead, image.FrameCount() + takenOut);
    return takenOut;
}

// The GIF data are composed first, while an error still belongs to the file the
// image came from (frames are decoded to size the screen, frames without coded
// data cannot be written); only writing them out is the output file's business.
void SaveGif(const std::string& fileName, TGIFImage& image) {
    TMemoryStream composed;
    image.SaveToStream(composed);
    currentFile = fileName;
    composed.SaveToFile(fileName);
}

// Names the picture in currentFile first, so a failure while reading it is reported against it.
// The caller owns the bitmap.
std::unique_ptr<TBitmap> LoadPicture(const std::string& fileName) {
    currentFile = fileName;
    return ReadPicture(fileName);
}

// Turns the word from the command line into the library's value; the match is exact, capitals
// included. ParseOptions calls it once just to reject a wrong word early, and the Run functions
// call it again for the value. A new method needs an entry here, in the message below and in the
// help texts.
TColorReduction ParseReduction(const std::string& name) {
    static const std::map<std::string, TColorReduction> methods = {
        {"popularity", TColorReduction::rdPopularity}, {"median-cut", TColorReduction::rdMedianCut},
        {"666", TColorReduction::rdTruncate666},       {"784", TColorReduction::rdTruncate784},
        {"triple", TColorReduction::rdTriple},         {"gray", TColorReduction::rdGray},
        {"refined", TColorReduction::rdRefined},
    };
    auto it = methods.find(name);
    if (it == methods.end())
        throw UsageError{"unknown reduction method '" + name +
                         "' (refined, popularity, median-cut, 666, 784, triple, gray)"};
    return it->second;
}

// Unlike the reduction, the result is stored at once by ParseOptions, because "none" and "not
// given" mean the same.
TDithering ParseDithering(const std::string& name) {
    static const std::map<std::string, TDithering> kinds = {
        {"none", TDithering::None}, {"ordered", TDithering::Ordered}, {"diffusion", TDithering::Diffusion}};
    auto it = kinds.find(name);
    if (it == kinds.end()) throw UsageError{"unknown dithering '" + name + "' (none, ordered, diffusion)"};
    return it->second;
}

// ---- info -------------------------------------------------------------------------

std::string LoopText(const TGIFImage& image) {
    // Loops has to be asked first: a repeat count of 0 means "forever" when the extension is
    // there, and says nothing when it is not.
    if (!image.Loops) return "no loop extension";
    if (image.LoopRepeats == 0) return "loops forever";
    return "repeats " + std::to_string(image.LoopRepeats) + " times";
}

// The reports point to frames through r.frame, so image has to stay alive and unchanged while they
// are printed.
void PrintInfoText(const std::string& fileName, TGIFImage& image, const std::vector<FrameReport>& frames) {
    // The strings made inside the argument list live until printf returns, which is what makes
    // their c_str() usable here. Moving such a pointer into a variable of its own would leave it
    // dangling.
    std::printf("%s: GIF%s, logical screen %u x %u, background %s\n", fileName.c_str(),
                kSignatureTexts[image.SignatureVersion], image.StoredLogicalWidth(), image.StoredLogicalHeight(),
                image.ScreenBackground == clNone ? "none" : ColorText(image.ScreenBackground).c_str());
    std::printf("%s\n", LoopText(image).c_str());
    for (const std::string& line : image.SharedData->Comments) std::printf("comment: %s\n", ToUtf8(line).c_str());
    std::printf("%d frame%s\n", image.FrameCount(), image.FrameCount() == 1 ? "" : "s");
    int index = 0;
    for (const FrameReport& r : frames) {
        const TGIFFrame& f = *r.frame;
        std::printf("  frame %d: %d x %d at (%d, %d)%s, %s table of %d colours, delay %u ms, disposal %u, key %s%s\n",
                    index++, f.Item->Extent.X, f.Item->Extent.Y, f.Placement.X, f.Placement.Y,
                    f.IsInterlaced ? ", interlaced" : "", f.HasLocalColors ? "local" : "global", f.Item->Colors.Count,
                    f.DelayMs, f.Disposal, f.KeyColor == clNone ? "none" : ColorText(f.KeyColor).c_str(),
                    r.Damaged() ? (", damaged: " + r.damage).c_str() : "");
    }
}

// The whole object is put together in one string and written with a single call. Texts that come
// from the file go through JsonString, comments through ToUtf8 before that.
void PrintInfoJson(TGIFImage& image, const std::vector<FrameReport>& frames) {
    // clNone becomes the bare word null, a colour becomes a quoted string such as "#ff0000", so a
    // reader can tell "no colour" from a colour by type.
    auto colorOrNull = [](TColor c) { return c == clNone ? std::string("null") : JsonString(ColorText(c)); };
    auto flag = [](bool b) { return b ? "true" : "false"; };
    std::string out = "{";
    out += "\"version\": " + JsonString(kSignatureTexts[image.SignatureVersion]);
    out += ", \"width\": " + std::to_string(image.StoredLogicalWidth());
    out += ", \"height\": " + std::to_string(image.StoredLogicalHeight());
    out += ", \"background\": " + colorOrNull(image.ScreenBackground);
    // The std::string around the literal is needed: flag returns a char pointer, and two char
    // pointers cannot be added.
    out += std::string(", \"loops\": ") + flag(image.Loops);
    out += ", \"loop_repeats\": " + std::to_string(image.LoopRepeats);
    out += ", \"comments\": [";
    bool first = true;
    for (const std::string& line : image.SharedData->Comments) {
        out += (first ? "" : ", ") + JsonString(ToUtf8(line));
        first = false;
    }
    out += "], \"frames\": [";
    // The flag is used again for the second list; without the reset the first frame would start
    // with a comma.
    first = true;
    for (const FrameReport& r : frames) {
        const TGIFFrame& f = *r.frame;
        out += first ? "\n  {" : ",\n  {";
        first = false;
        out += "\"left\": " + std::to_string(f.Placement.X) + ", \"top\": " + std::to_string(f.Placement.Y);
        out += ", \"width\": " + std::to_string(f.Item->Extent.X) + ", \"height\": " + std::to_string(f.Item->Extent.Y);
        out += std::string(", \"interlaced\": ") + flag(f.IsInterlaced);
        out += std::string(", \"local_colors\": ") + flag(f.HasLocalColors);
        out += ", \"colors\": " + std::to_string(f.Item->Colors.Count);
        out += ", \"delay_ms\": " + std::to_string(f.DelayMs);
        out += ", \"disposal\": " + std::to_string(f.Disposal);
        out += ", \"key_color\": " + colorOrNull(f.KeyColor);
        out += std::string(", \"damaged\": ") + flag(r.Damaged());
        out += ", \"damage\": " + (r.Damaged() ? JsonString(r.damage) : std::string("null")) + "}";
    }
    // Frames stand on lines of their own, so a filled list closes on a new line; an empty one
    // closes at once and gives "frames": []}.
    out += frames.empty() ? "]}\n" : "\n]}\n";
    std::fputs(out.c_str(), stdout);
}

void RunInfo(const Options& options) {
    const std::string& fileName = options.positional[0];
    TGIFImage image;
    // No DamageHandling is passed, so a first frame that does not decode ends the command here.
    // Damage that InspectFrames finds is printed with its frame instead, and the command still
    // succeeds.
    LoadGif(fileName, image);
    const std::vector<FrameReport> frames = InspectFrames(image);
    if (options.json)
        PrintInfoJson(image, frames);
    else
        PrintInfoText(fileName, image, frames);
}

// ---- indexes ---------------------------------------------------------------------

void WritePgm(const std::string& fileName, TBitmap& bitmap) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    // The binary PGM header. A frame of 3 x 2 pixels gives "P5", "3 2" and "255" on three lines,
    // 11 bytes, followed by 6 bytes of pixels: 17 in the file.
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    // Both factors are widened before multiplying, so the product is not formed in int. The
    // reserve saves the vector from growing while pixels are added one by one.
    bytes.reserve(bytes.size() + static_cast<size_t>(width) * static_cast<size_t>(height));
    TSurface* surface = bitmap.Surface();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bytes.push_back(static_cast<uint8_t>(surface->RawPixel(x, y)));
    // Set this late on purpose: until the pixels are collected, an error belongs to the GIF that
    // RunIndexes named, and from here to the file being written.
    currentFile = fileName;
    WriteFileAtomically(fileName, bytes.data(), bytes.size());
}

// Three digits are the least, not the limit: index 7 gives frame-007.pgm and index 1234 gives
// frame-1234.pgm, so sorting by name follows the frame order up to index 999. The buffer holds the
// longest int with a three-letter extension.
std::string FrameFileName(const std::string& folder, int index, const char* extension) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%03d.%s", index, extension);
    return (std::filesystem::path(folder) / name).string();
}

// The frames as they will be written: the output is reckoned first (a file of a
// few KB may claim hundreds of GB, and no frame need be decoded to see it), then
// every frame is checked for damage, so a failing run writes nothing at all.
void LoadFramesToWrite(const Options& options, TGIFImage& image, int64_t (*outputBytes)(TGIFImage&),
                       const char* what) {
    const std::string& fileName = options.positional[0];
    // The second member is false here and true in LoadGifToConvert: these commands write decoded
    // pictures, not the frames' GIF data.
    DamageHandling handling{options.keepDamaged, false};
    handling.firstIndex = LoadGif(fileName, image, &handling);
    // Counted after LoadGif, so a first frame that was left out is not reckoned into the size.
    const int frames = image.FrameCount();
    // Has to stay ahead of CheckDamagedFrames, which decodes frames. The text names the output for
    // the message, for example "indexes of 12 frames".
    CheckOutputFits(outputBytes(image),
                    std::string(what) + " of " + std::to_string(frames) + (frames == 1 ? " frame" : " frames"),
                    options.positional[1], options.maxOutput);
    CheckDamagedFrames(image, fileName, handling);
}

void RunIndexes(const Options& options) {
    const std::string& fileName = options.positional[0];
    TGIFImage image;
    LoadFramesToWrite(options, image, IndexFilesBytes, "indexes");
    // Written into a temporary folder and moved into place at the end: a run
    // that fails on a later frame leaves none of its files behind.
    StagingFolder staging(options.positional[1], currentFile);
    for (int i = 0; i < image.FrameCount(); ++i) {
        // Set again on each pass, because WritePgm has left the name of the last written file here
        // and decoding errors belong to the GIF.
        currentFile = fileName;
        TGIFFrame* frame = image.FrameAt(i);
        TBitmap* bitmap = nullptr;
        try {
            bitmap = frame->FrameBitmap();
        } catch (const EOutOfResources& e) {
            throw EOutOfResources("frame " + std::to_string(i) + " " + e.what());
        }
        // File("") yields the temporary folder itself, to which FrameFileName adds the file's
        // name.
        WritePgm(FrameFileName(staging.File("").string(), i, "pgm"), *bitmap);
        // Drops the decoded picture as soon as it is written, so the pictures of a long animation
        // do not add up in memory. The pointer in bitmap must not be used after this.
        frame->RenderedBitmap.reset();
    }
    // A failing rename of the whole folder is reported against the target. When files are moved
    // into an existing folder, Commit changes currentFile itself, through the reference given to
    // the constructor, to the file it is moving.
    currentFile = options.positional[1];
    staging.Commit();
}

// ---- frames -----------------------------------------------------------------------

void RunFrames(const Options& options) {
    TGIFImage image;
    LoadFramesToWrite(options, image, ComposedFilesBytes, "composed pictures");
    // currentFile goes along by reference so that the function can keep it up to date for Main's
    // message.
    WriteComposedFrames(image, options.positional[0], options.positional[1], currentFile);
}

// ---- conversions -----------------------------------------------------------------

// Before writing: see CheckDamagedFrames. A frame kept with --keep-damaged is
// encoded again from what was read, so the output is a sound GIF.
void LoadGifToConvert(const Options& options, TGIFImage& image) {
    DamageHandling handling{options.keepDamaged, true};
    handling.firstIndex = LoadGif(options.positional[0], image, &handling);
    CheckDamagedFrames(image, options.positional[0], handling);
}

void RunGray(const Options& options) {
    TGIFImage image;
    LoadGifToConvert(options, image);
    // Comes after the damage check in LoadGifToConvert, so a file refused for its damage is not
    // converted first.
    image.ConvertToGray(true);
    SaveGif(options.positional[1], image);
}

// IN is held in memory and the new GIF composed there before OUT is opened, so both names may mean
// the same file.
void RunResave(const Options& options) {
    TGIFImage image;
    LoadGifToConvert(options, image);
    SaveGif(options.positional[1], image);
}

// The frames written again by the optimiser. Lossless, a file the optimiser
// cannot make smaller (or whose changed pixels need more colours than one table
// holds) is written as it came: optimising never makes a sound file larger.
void RunOptimize(const Options& options) {
    const std::string& in = options.positional[0];
    // The untouched bytes of IN, kept for the case that they are written out again. LoadGif reads
    // the file a second time for the image.
    TMemoryStream original;
    ReadFileInto(in, original);
    TGIFImage image;
    DamageHandling handling{options.keepDamaged, true};
    handling.firstIndex = LoadGif(in, image, &handling);
    // The call must stand on the left: the other way round, a first frame left out by LoadGif
    // would make || skip the check of the remaining frames.
    const bool damaged = CheckDamagedFrames(image, in, handling) || handling.firstIndex > 0;
    const bool exact = options.animate.lossy == 0;
    bool optimised = true;
    try {
        optimised = OptimizeImage(image, TOptimizeOptions{options.animate.lossy});
    } catch (const EInvalidGraphicOperation& e) {
        // This error type has more than one cause, so it is told apart by its text. Too many
        // colours is forgiven in a lossless run, which can fall back to the original; with --lossy
        // it fails the command.
        if (std::strcmp(e.what(), SOptimizeTooManyColors) != 0 || !exact) throw;
        optimised = false;
    }
    TMemoryStream composed;
    image.SaveToStream(composed);
    // The original wins a tie: with 5000 bytes in IN, a result of 5000 is dropped and one of 4999
    // is written. After damage or with --lossy the composed data are written whatever their size.
    const bool keepsOriginal = exact && !damaged && (!optimised || composed.Size() >= original.Size());
    // A reference, not a copy, so rewriting original below also changes what is saved.
    TMemoryStream& written = keepsOriginal ? original : composed;
    // Frames kept as they came can still lose the loop blocks the file repeats.
    if (keepsOriginal) {
        if (auto tidied = WithOneLoopBlock(original.Memory(), static_cast<size_t>(original.Size()))) {
            // Emptied first so that the shorter data start at the beginning and no old bytes
            // remain behind them. This relies on tidied holding its own bytes and not pointing
            // into the stream.
            original.SetSize(0);
            original.WriteBuffer(tidied->data(), static_cast<int64_t>(tidied->size()));
        }
    }
    currentFile = options.positional[1];
    written.SaveToFile(options.positional[1]);
}

void RunEncode(const Options& options) {
    // A library-wide setting, and it must be made before Assign below, where a true-colour picture
    // is reduced for its frame.
    DefaultColorReduction = options.reduction.empty() ? TColorReduction::rdRefined : ParseReduction(options.reduction);
    std::unique_ptr<TBitmap> picture = LoadPicture(options.positional[0]);
    // A dithered picture is reduced here, since frames reduce without dithering.
    const TPixelFormat format = picture->PixelFormat();
    // Pictures of 8 bits or fewer already have a palette, so there is nothing to reduce and
    // --dither has no effect on them.
    if (options.dithering != TDithering::None && format != TPixelFormat::pf1bit && format != TPixelFormat::pf4bit &&
        format != TPixelFormat::pf8bit) {
        std::unique_ptr<TMemoryStream> reduced = ConvertBitmapFormat(
            *picture, TPixelFormat::pf8bit, TReductionOptions{DefaultColorReduction, options.dithering});
        // The picture is replaced by its 8-bit form, so Assign gets at most 256 colours and does
        // not reduce them again.
        picture->LoadFromStream(*reduced);
    }
    TGIFImage image;
    image.Assign(picture.get());
    SaveGif(options.positional[1], image);
}

void RunQuantize(const Options& options) {
    // Asked before the picture is read, so a missing method costs no work. Main reports a
    // UsageError thrown here just like one from the parser.
    if (options.reduction.empty()) throw UsageError{"quantize needs --reduction METHOD"};
    const TColorReduction method = ParseReduction(options.reduction);
    std::unique_ptr<TBitmap> picture = LoadPicture(options.positional[0]);
    std::unique_ptr<TMemoryStream> bmp =
        ConvertBitmapFormat(*picture, TPixelFormat::pf8bit, TReductionOptions{method, options.dithering});
    currentFile = options.positional[1];
    // The stream already holds a complete BMP file and is written as it is.
    bmp->SaveToFile(options.positional[1]);
}

// ---- animate ---------------------------------------------------------------------

void RunAnimate(const Options& options) {
    AnimateOptions animate = options.animate;
    if (!options.reduction.empty()) animate.reduction = ParseReduction(options.reduction);
    animate.dithering = options.dithering;
    // The first argument is the output, so the pictures start at the second.
    const std::vector<std::string> pictures(options.positional.begin() + 1, options.positional.end());
    // ParseOptions empties the list when a single delay was given, so a list found here has at
    // least two entries and must match the pictures one to one. "--delay 50" with five pictures
    // passes; "--delay 50,80" with five does not.
    if (!animate.delaysMs.empty() && animate.delaysMs.size() != pictures.size())
        throw UsageError{"--delay gives " + std::to_string(animate.delaysMs.size()) + " delays for " +
                         std::to_string(pictures.size()) + " pictures"};
    if (animate.lossy > 0 && !animate.optimize) throw UsageError{"--lossy works with --optimize"};
    Animate(options.positional[0], pictures, animate, currentFile);
}

// ---- the command line --------------------------------------------------------------

// A size in MiB, or with a suffix K, M or G (powers of 1024), given to option.
int64_t ParseSize(const std::string& option, const std::string& text) {
    size_t used = 0;
    // Stays -1 when stoll throws, for text without a number or one too large, so the range test
    // below refuses those cases as well.
    long long value = -1;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
    }
    int64_t unit = int64_t{1} << 20;
    // What follows the digits. "512M" leaves used at 3 and the suffix "M"; "1.5G" stops at the
    // point and leaves ".5G", which no branch accepts.
    const std::string suffix = text.substr(std::min(used, text.size()));
    if (suffix == "K" || suffix == "k") unit = int64_t{1} << 10;
    else if (suffix == "G" || suffix == "g") unit = int64_t{1} << 30;
    else if (!suffix.empty() && suffix != "M" && suffix != "m") value = -1;
    // The limit of 2^50 bytes is divided by the unit before comparing, so the multiplication below
    // cannot overflow. With G the largest value is 2^50 / 2^30 = 1048576; "2G" gives 2147483648
    // bytes.
    if (value <= 0 || value > (int64_t{1} << 50) / unit)
        throw UsageError{option + " takes a size such as 512M or 2G, not '" + text + "'"};
    return value * unit;
}

// The table is built on the first call and lives until the program ends, which lets Main keep an
// iterator into it. ParseOptions decides by command name which options apply, so a new command
// that takes options needs changes there too.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"info", "info FILE [--json]",
         "Prints the version, logical screen, background, loop settings, comments and, per frame,\n"
         "placement, size, interlacing, colour table, delay, disposal, key colour and damage.\n"
         "--json prints one JSON object instead.",
         1, RunInfo},
        {"indexes", "indexes FILE DIR [--keep-damaged] [--max-output SIZE]",
         "Writes each frame's decoded colour indices as DIR/frame-NNN.pgm (binary PGM, maxval 255,\n"
         "top row first, one byte per pixel). DIR is created when missing; a run that fails\n"
         "leaves none of its files behind. A damaged frame fails the command; --keep-damaged\n"
         "writes what can be read and names the frames it cut or left out.\n"
         "--max-output SIZE: the most the files may take together (default 4G; K, M or G, plain\n"
         "numbers are MiB); a run that needs more, or more than the disk has free, is refused\n"
         "before it writes anything.",
         2, RunIndexes},
        {"frames", "frames FILE DIR [--keep-damaged] [--max-output SIZE]",
         "Writes the picture the animator shows for each frame, in playing order, as\n"
         "DIR/frame-NNN.png: each frame drawn over the ones before it as their disposal codes say.\n"
         "The key colour becomes transparent (alpha 0); every other pixel is opaque. DIR is created\n"
         "when missing; a run that fails leaves none of its files behind. A damaged frame fails the\n"
         "command; --keep-damaged writes what can be read and names the frames it cut or left out.\n"
         "--max-output SIZE: the most the files may take together, each reckoned before\n"
         "compression (default 4G; K, M or G, plain numbers are MiB); a run that needs more, or\n"
         "more than the disk has free, is refused before it writes anything.",
         2, RunFrames},
        {"gray", "gray IN OUT [--keep-damaged]",
         "Turns every frame of IN gray, encodes it and writes OUT. A damaged frame fails the\n"
         "command; --keep-damaged writes what can be read and names the frames it cut or left out.",
         2, RunGray},
        {"resave", "resave IN OUT [--keep-damaged]",
         "Reads IN and writes it again as OUT. A damaged frame fails the command;\n"
         "--keep-damaged writes what can be read and names the frames it cut or left out.",
         2, RunResave},
        {"encode", "encode IN OUT.gif [--reduction METHOD] [--dither KIND]",
         "Makes a one-frame GIF of a BMP or PNG picture. METHOD reduces true colour to 256 colours:\n"
         "refined (default), popularity, median-cut, 666, 784, triple or gray. --dither KIND shows\n"
         "colours between the palette's with the refined method: none (default), ordered or diffusion.",
         2, RunEncode},
        {"quantize", "quantize IN OUT.bmp --reduction METHOD [--dither KIND]",
         "Writes the 8-bit BMP image of a BMP or PNG picture reduced with METHOD:\n"
         "refined, popularity, median-cut, 666, 784, triple or gray; --dither as for encode.",
         2, RunQuantize},
        {"optimize", "optimize IN OUT [--lossy N] [--keep-damaged]",
         "Writes IN again as OUT as small as it can: each frame holds only what changed, unchanged\n"
         "pixels become transparent where that codes shorter, frames that show the same picture\n"
         "become one (their delays added), and every frame gets the smallest colour table and code\n"
         "size. Every frame shows the same pixels as before, with the same delays, loop count and\n"
         "comments; a file that cannot be made smaller is written as it is. --lossy N: a pixel may\n"
         "show a colour up to N away in each of red, green and blue (0-255) where that codes shorter.\n"
         "A damaged frame fails the command; --keep-damaged writes what can be read.",
         2, RunOptimize},
        {"animate",
         "animate OUT.gif PICTURE... [--delay MS[,MS...]] [--loop N] [--reduction METHOD] [--dither KIND] "
         "[--transparent] [--optimize [--lossy N]]",
         "Makes an animated GIF of BMP or PNG pictures of one size, one frame per picture in the order\n"
         "given. --delay MS: the time each frame shows, in milliseconds (default 100; GIF keeps\n"
         "hundredths); a list MS,MS,... gives one delay per picture, in order.\n"
         "--loop N: the loop count stored in the file (default 0: play forever).\n"
         "While the pictures' colours fit one table of 256, the frames share it exactly; otherwise\n"
         "they are reduced with METHOD: refined (default: one palette made from all pictures; with\n"
         "--optimize a frame gets its own table only where that makes the file smaller, without it\n"
         "where that lowers the frame's error by three times the share its bytes grow), popularity,\n"
         "median-cut, 666, 784, triple or gray (each frame on its own). --dither KIND: none\n"
         "(default), or ordered, a pattern fixed to the picture so that what does not change stays\n"
         "the same; diffusion suits single pictures. --transparent: fully transparent PNG\n"
         "pixels become the frame's transparent colour. --optimize: the frames are written as\n"
         "'zgif optimize' writes them, each holding only what changed; --lossy N as there.",
         1, RunAnimate, true},
    };
    return commands;
}

// Ends with a line break of its own, which PrintCommandHelp relies on: it adds none after it.
const char* kCommonOptions =
    "Options of every command:\n"
    "  --max-memory SIZE  memory that decoded pictures may take together (default 1G;\n"
    "                     K, M or G, plain numbers are MiB); a file that needs more fails\n";

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing
// or unknown, so mistakes do not mix with a script's data.
void PrintToolHelp(std::FILE* out) {
    std::fprintf(out, "Usage: zgif COMMAND ARGUMENTS...\n\nReads, converts and writes GIF files.\n\nCommands:\n");
    for (const Command& c : Commands()) std::fprintf(out, "  zgif %s\n", c.synopsis);
    std::fprintf(out, "\n%s\n'zgif COMMAND --help' describes a command.\n", kCommonOptions);
}

void PrintCommandHelp(const Command& command, std::FILE* out) {
    std::fprintf(out, "Usage: zgif %s\n\n%s\n\n%s", command.synopsis, command.description, kCommonOptions);
}

// Whether arg is the option name, as "--name VALUE" or "--name=VALUE"; the value
// goes into value and i moves past it.
bool TakeValueOption(const std::string& arg, const std::string& name, const char* valueName, int& i, int argc,
                     char** argv, std::string& value) {
    // A match at position 0 is just a first sieve: "--delays" also starts with "--delay", but has
    // neither "=" nor the exact length and ends in the last branch. When false is returned, i and
    // value are unchanged, so the parser can go on trying other options.
    if (arg.rfind(name, 0) != 0) return false;
    if (arg.size() > name.size() && arg[name.size()] == '=')
        value = arg.substr(name.size() + 1);
    else if (arg.size() == name.size() && i + 1 < argc)
        value = argv[++i];
    else if (arg.size() == name.size())
        throw UsageError{name + " needs " + valueName};
    else
        return false;
    return true;
}

uint16_t AnimateNumber(const std::string& option, const std::string& text) {
    uint16_t value = 0;
    if (!ParseAnimateNumber(text, value))
        throw UsageError{option + " takes a whole number from 0 to 65535, not '" + text + "'"};
    return value;
}

// One delay, or one per picture separated by commas.
std::vector<uint16_t> AnimateDelays(const std::string& text) {
    std::vector<uint16_t> delays;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last piece comma is npos, and the huge length makes substr run to the end of the
        // text. "100,50" gives "100" from 0 to 3, then "50" from 4. At least one piece is added
        // before returning, so the list is not empty when ParseOptions takes its front.
        delays.push_back(AnimateNumber("--delay", text.substr(start, comma - start)));
        if (comma == std::string::npos) return delays;
        start = comma + 1;
    }
}

Options ParseOptions(const Command& command, int argc, char** argv) {
    Options options;
    bool onlyFiles = false;
    const std::string name = command.name;
    const bool animate = name == "animate";
    std::string value;
    // Starts at 2, after the program's name and the command.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" or an empty argument is too short for an option and counts as a file, as does
        // whatever follows "--".
        if (onlyFiles || arg.size() < 2 || arg[0] != '-') {
            options.positional.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a wrong option later in the line is still reported;
            // only the number of arguments is no longer checked.
            options.help = true;
        } else if (arg == "--json" && name == "info") {
            options.json = true;
        } else if ((name == "encode" || name == "quantize" || animate) &&
                   TakeValueOption(arg, "--reduction", "a METHOD", i, argc, argv, value)) {
            options.reduction = value;
        } else if ((name == "encode" || name == "quantize" || animate) &&
                   TakeValueOption(arg, "--dither", "a KIND", i, argc, argv, value)) {
            options.dithering = ParseDithering(value);
        } else if (animate && TakeValueOption(arg, "--delay", "MS", i, argc, argv, value)) {
            options.animate.delaysMs = AnimateDelays(value);
            options.animate.delayMs = options.animate.delaysMs.front();
            // A single delay lives in delayMs alone and holds for all pictures; the list is kept
            // for two or more, which RunAnimate compares with the number of pictures.
            if (options.animate.delaysMs.size() == 1) options.animate.delaysMs.clear();
        } else if ((animate || name == "optimize") && TakeValueOption(arg, "--lossy", "N", i, argc, argv, value)) {
            options.animate.lossy = AnimateNumber("--lossy", value);
            // AnimateNumber lets values up to 65535 through, so the narrower range of a colour
            // channel is checked here.
            if (options.animate.lossy > 255) throw UsageError{"--lossy takes a number from 0 to 255, not '" + value + "'"};
        } else if (animate && TakeValueOption(arg, "--loop", "N", i, argc, argv, value)) {
            options.animate.loops = AnimateNumber("--loop", value);
        } else if (animate && arg == "--transparent") {
            options.animate.transparent = true;
        } else if (animate && arg == "--optimize") {
            options.animate.optimize = true;
        } else if (arg == "--keep-damaged" && (name == "resave" || name == "gray" || name == "indexes" ||
                                               name == "frames" || name == "optimize")) {
            options.keepDamaged = true;
        } else if (TakeValueOption(arg, "--max-memory", "a SIZE", i, argc, argv, value)) {
            // Takes effect at once for the whole process instead of going into options. Parsing is
            // finished before the command runs, so its place on the line does not matter.
            SetMemoryBudget(ParseSize("--max-memory", value));
        } else if ((name == "indexes" || name == "frames") &&
                   TakeValueOption(arg, "--max-output", "a SIZE", i, argc, argv, value)) {
            options.maxOutput = ParseSize("--max-output", value);
        } else {
            throw UsageError{"unknown option '" + arg + "'"};
        }
    }
    const bool countFits = command.moreArguments ? options.positional.size() >= command.arguments
                                                 : options.positional.size() == command.arguments;
    if (!options.help && !countFits)
        throw UsageError{std::string("'") + command.name + "' takes " + (command.moreArguments ? "at least " : "") +
                         std::to_string(command.arguments) + (command.arguments == 1 ? " file" : " arguments")};
    // The result is dropped on purpose: the call is there to throw on an unknown method before any
    // file is read.
    if (!options.reduction.empty()) ParseReduction(options.reduction);
    return options;
}

int Main(int argc, char** argv) {
    // Settings for the whole process, made before a command runs. InstallInterruptCleanup has to
    // come before a StagingFolder is made, since removing that folder on a signal depends on it.
    RetainFreedMemory();
    MapLargeBlocksOnHugePages();
    RegisterZelkGIF();
    InstallInterruptCleanup();
    std::string notImplemented;
    // The hook keeps a reference to notImplemented, which therefore has to outlive the command.
    // The EAbort handler below prints the text kept here, or the general "aborted" text when there
    // is none.
    SetNotImplementedHook([&](const std::string& message) { notImplemented = message; });

    if (argc < 2) {
        PrintToolHelp(stderr);
        return kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintToolHelp(stdout);
        return kExitOk;
    }
    const auto& commands = Commands();
    auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return name == c.name; });
    if (command == commands.end()) {
        std::fprintf(stderr, "zgif: unknown command '%s'\n\n", name.c_str());
        PrintToolHelp(stderr);
        return kExitUsage;
    }
    // Covers parsing as well as running, so both can end in a UsageError with status 2. The
    // handlers are tried in order: bad_alloc derives from std::exception and has to come before it
    // to get its own text.
    try {
        const Options options = ParseOptions(*command, argc, argv);
        if (options.help) {
            PrintCommandHelp(*command, stdout);
            return kExitOk;
        }
        command->run(options);
        return kExitOk;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zgif: %s\n\n", e.message.c_str());
        PrintCommandHelp(*command, stderr);
        return kExitUsage;
    } catch (const EAbort&) {
        std::fprintf(stderr, "zgif: %s: %s\n", currentFile.c_str(),
                     notImplemented.empty() ? SOperationAborted : notImplemented.c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zgif: %s: out of memory\n", currentFile.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zgif: %s: %s\n", currentFile.c_str(), e.what());
    }
    // Reached from the handlers that name currentFile; success and usage errors have returned
    // above.
    return kExitFailure;
}

}  // namespace
}  // namespace zelk::cli

int main(int argc, char** argv) { return zelk::cli::Main(argc, argv); }
