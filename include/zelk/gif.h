// The GIF library: decode a GIF into composed RGBA frames, encode frames into a
// GIF. Everything a program needs is in this header; it includes the standard
// library only.
//
//   auto decoder = zelk::gif::Decoder::open_file("in.gif");
//   while (auto frame = decoder.next())
//       use(frame->rgba, frame->width, frame->height, frame->delay_ms);
//
// Errors are thrown as zelk::gif::Error. Objects of this library are independent:
// a decoder or encoder may be used on any thread, one thread at a time, and
// several may run on several threads at once. Nothing here has process-wide
// settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <zelk/version.h>

#if defined(_WIN32)
#define ZELK_GIF_API
#else
#define ZELK_GIF_API __attribute__((visibility("default")))
#endif

namespace zelk::gif {

// ---- errors ------------------------------------------------------------------

enum class ErrorCode {
    not_a_gif,      // the data do not start with a GIF header, screen and colour table
    truncated,      // the data end inside a block
    damaged_data,   // a block or the compressed pixels are damaged
    too_large,      // a limit (Limits) would be passed
    out_of_memory,  // the system refused memory
    input_output,   // a file could not be read or written
    invalid_argument,  // a call with arguments that cannot be right (sizes, palettes)
};

class ZELK_GIF_API Error : public std::runtime_error {
public:
    // No byte of the file to point at (input/output errors, arguments, encoding).
    static constexpr std::uint64_t no_offset = ~std::uint64_t{0};

    Error(ErrorCode code, const std::string& message, std::uint64_t offset = no_offset);
    ErrorCode code() const noexcept { return code_; }
    // The byte of the file where the fault was found, or no_offset.
    std::uint64_t offset() const noexcept { return offset_; }

private:
    ErrorCode code_;
    std::uint64_t offset_;
};

// ---- decoding ----------------------------------------------------------------

// What a decoder may take. A file of a few bytes can announce frames of
// gigabytes; these turn such files into too_large errors.
struct Limits {
    // The memory a decoder holds at once: the file's bytes, the screen (4 bytes a
    // pixel), the current frame (1 byte a pixel) and the area a frame that
    // restores the screen keeps (4 bytes a pixel).
    std::uint64_t max_memory = std::uint64_t{1} << 30;
    // The largest logical screen or frame, in pixels.
    std::uint64_t max_frame_pixels = std::uint64_t{1} << 28;
    std::uint32_t max_frames = 1'000'000;
};

struct DecodeOptions {
    Limits limits{};
    // Damaged data end the frame where they start (its pixels not reached show
    // colour index 0 and Frame::damaged is set) instead of an error.
    bool tolerate_damage = false;
};

struct Info {
    int width = 0;   // the logical screen
    int height = 0;
    // How often the animation repeats after it is first shown: 0 for ever, -1 when
    // the file does not say (play it once).
    int loop_count = -1;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Frame {
    int index = 0;
    int width = 0;   // the logical screen, as Info
    int height = 0;
    int delay_ms = 0;
    // The composed screen while this frame shows: width x height pixels of R, G, B,
    // A bytes, top row first; not premultiplied; A is 0 where no frame has drawn
    // an opaque pixel and 255 elsewhere. Valid until the next call of next().
    std::span<const std::uint8_t> rgba;
    // The part of the screen that differs from the previous frame's picture at
    // most: the frame's rectangle and what the previous frame's disposal gave back
    // (the whole screen for frame 0).
    Rect changed;
    // The frame as stored: its rectangle on the screen, its colour indices
    // (bounds.width x bounds.height, top row first, interlacing undone), its
    // colour table (R, G, B triples), transparent index (-1 for none) and disposal
    // code (0 to 7). Valid until the next call of next().
    Rect bounds;
    std::span<const std::uint8_t> indices;
    std::span<const std::uint8_t> palette;
    int transparent_index = -1;
    int disposal = 0;
    // Damaged data were met and tolerated (DecodeOptions::tolerate_damage).
    bool damaged = false;
};

// Decodes one GIF frame after frame. It holds the file's bytes, the screen, the
// area a restoring frame keeps and the current frame: never every frame.
class ZELK_GIF_API Decoder {
public:
    // The bytes are copied: the caller may drop them after the call.
    static Decoder open(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});
    static Decoder open_file(const std::filesystem::path& path, const DecodeOptions& options = {});

    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    const Info& info() const noexcept;
    // The next composed frame; empty after the last one, and after an error.
    std::optional<Frame> next();

private:
    struct State;
    explicit Decoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// ---- encoding ----------------------------------------------------------------

// How true-colour frames are reduced to a palette of at most 255 colours (one
// index stays free for transparency).
enum class ColorReduction {
    median_cut,   // a palette that follows the frame's colours (the default)
    popularity,   // the most frequent colours
    web_palette,  // a fixed palette of 6 x 6 x 6 colours
};

struct EncodeOptions {
    // How often the animation repeats after it is first shown: 0 for ever; -1
    // writes no loop block (viewers show it once).
    int loop_count = 0;
    // Used when a frame has more than 255 colours; fewer are kept exactly.
    ColorReduction reduction = ColorReduction::median_cut;
};

// Receives the bytes of the GIF as they are made, in order.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Writes an animated GIF of a fixed screen size frame by frame. Each frame is a
// whole picture of the screen (the frame before is cleared under it, so its
// transparent pixels are transparent) and is written when it is added; finish()
// writes the end. A file is written under a
// temporary name and takes its own name at finish(): a failed encoding leaves no
// half file behind.
class ZELK_GIF_API Encoder {
public:
    Encoder(const std::filesystem::path& path, int width, int height, const EncodeOptions& options = {});
    Encoder(ByteSink sink, int width, int height, const EncodeOptions& options = {});
    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;
    // Without finish(), an encoder to a file removes what it wrote.
    ~Encoder();

    // A frame of width x height R, G, B, A pixels shown for delay_ms (0 to 65535,
    // kept to tens of milliseconds); alpha below 128 becomes the transparent index.
    void add_rgba(std::span<const std::uint8_t> rgba, int delay_ms);
    // A frame of width x height colour indices with its palette (R, G, B triples,
    // 2 to 256 colours); transparent_index -1 for none.
    void add_indexed(std::span<const std::uint8_t> indices, std::span<const std::uint8_t> palette, int delay_ms,
                     int transparent_index = -1);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelk::gif
