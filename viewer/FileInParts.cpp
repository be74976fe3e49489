#include "viewer/FileInParts.h"

#include <algorithm>

namespace zelk {

namespace {

// A part small enough that bringing it in takes a few milliseconds from the
// system's cache, so that the event loop goes on between parts.
constexpr int64_t kPartBytes = 4 << 20;

}  // namespace

TFileInParts::TFileInParts(const std::string& fileName) : file_(fileName, fmOpenRead) {
    fileSize_ = file_.Size();
    file_.SetPosition(0);
    // One block for the whole file: parts come in without moving what came before.
    data_.SetCapacity(fileSize_);
}

void TFileInParts::BringIn(int64_t total) {
    total = std::min(total, fileSize_);
    const int64_t have = data_.Size();
    if (total <= have) return;
    const int64_t position = data_.Position();
    data_.SetPosition(have);
    data_.CopyFrom(file_, total - have);
    data_.SetPosition(position);
}

bool TFileInParts::BringInUntil(std::chrono::steady_clock::time_point deadline) {
    do {
        BringIn(data_.Size() + kPartBytes);
    } while (!Whole() && std::chrono::steady_clock::now() < deadline);
    return Whole();
}

}  // namespace zelk
