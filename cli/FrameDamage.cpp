/*
 * Turns a full decode of a frame into one phrase naming its damage, empty when it is sound.
 * InspectFrame runs the decode and DamageOf words its outcome, whether the decoder raised an error
 * or only recorded trouble in the frame. InspectFrames and CheckDamagedFrames both go through
 * InspectFrame, so a report and a refusal to write use the same judgement.
 */
#include "cli/FrameDamage.h"

#include <cstdio>

#include "platform/base/Errors.h"

namespace zelk::cli {

std::string DamageOf(const TGIFFrame& frame, const std::string& error) {
    TMemoryStream* code = frame.Item->CodeStream.get();
    // The first byte of the code stream is the minimum code size. A missing or empty stream counts
    // as the smallest legal size, so the later checks name its damage.
    const int codeSize = code != nullptr && code->Size() > 0 ? code->Memory()[0] : kMinLzwCodeSize;
    // Tested before the error, so that a bad code size is named itself and not by whatever the
    // decode raised because of it.
    if (codeSize < kMinLzwCodeSize || codeSize > kMaxLzwCodeSize)
        return "minimum code size " + std::to_string(codeSize) + " is outside 2..9";
    if (!error.empty()) return DamageOfError(error);
    // Reached only when nothing was raised: these are the damages the decoder tolerated, and the
    // first that applies is named.
    const TLzwDecodeResult& decode = frame.LastDecode;
    if (decode.Damaged) return "its codes make a string that loops";
    if (decode.CodeBeyondTable) return "it holds codes its string table cannot hold";
    if (!decode.Complete || frame.IsDamaged) return "its data end before the picture is full";
    return "";
}

std::string DamageOfError(const std::string& error) {
    if (error == SReadError) return "its data end before the picture is full";
    if (error == SEncodedDataCorrupt) return "its codes make a string that loops";
    return error;
}

std::string DamageText(int index, const std::string& damage) {
    return "frame " + std::to_string(index) + " is damaged (" + damage + ")";
}

FrameReport InspectFrame(TGIFImage& image, int index) {
    TGIFFrame* frame = image.FrameAt(index);
    std::string error;
    try {
        frame->FrameBitmap();
    } catch (const EOutOfResources& e) {
        throw EOutOfResources("frame " + std::to_string(index) + " " + e.what());
    } catch (const Exception& e) {
        error = e.what();
    }
    return FrameReport{frame, DamageOf(*frame, error), error.empty()};
}

std::vector<FrameReport> InspectFrames(TGIFImage& image) {
    std::vector<FrameReport> reports;
    reports.reserve(static_cast<size_t>(image.FrameCount()));
    for (int i = 0; i < image.FrameCount(); ++i) {
        reports.push_back(InspectFrame(image, i));
        // Only the picture goes; the report still points at the frame, which belongs to the image.
        reports.back().frame->RenderedBitmap.reset();
    }
    return reports;
}

bool CheckDamagedFrames(TGIFImage& image, const std::string& fileName, const DamageHandling& handling) {
    std::vector<int> dropped;
    bool anyDamaged = false;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const FrameReport r = InspectFrame(image, i);
        TGIFFrame* frame = r.frame;
        if (r.Damaged()) {
            anyDamaged = true;
            const std::string damage = DamageText(handling.firstIndex + i, r.damage);
            // Thrown at the first damaged frame, before any frame is deleted from the image.
            if (!handling.keepDamaged) throw Exception(damage + "; --keep-damaged writes what can be read");
            if (!r.decoded) {
                dropped.push_back(i);
                std::fprintf(stderr, "zgif: %s: %s: left out\n", fileName.c_str(), damage.c_str());
            } else {
                // The encoding needs the decoded picture, so it has to come before the reset at
                // the end of the loop.
                if (handling.encodeKept && frame->RenderedBitmap && !frame->RenderedBitmap->Empty()) {
                    frame->EncodeFromBitmap();
                    frame->IsDamaged = false;
                }
                std::fprintf(stderr, "zgif: %s: %s: kept as far as it decodes\n", fileName.c_str(), damage.c_str());
            }
        }
        frame->RenderedBitmap.reset();
    }
    // Last to first, because a deletion shifts the later indexes: with 1 and 3 dropped, deleting 3
    // first leaves 1 valid.
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) image.FrameList->Delete(*it);
    image.SelectedFrame = image.FrameCount() > 0 ? 0 : -1;
    return anyDamaged;
}

}  // namespace zelk::cli
