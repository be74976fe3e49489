/*
 * Works out an upper bound or exact count of the bytes a command will write, then compares it with
 * the user's limit and the free disk space. The two reckoning functions use only sizes held by the
 * image, so no frame is decoded for them. CheckOutputFits takes their result and throws before any
 * output exists.
 */
#include "cli/OutputLimit.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>

#include "platform/base/Errors.h"

namespace zelk::cli {

namespace fs = std::filesystem;

namespace {

// The folder nearest to target that exists: where its files will lie.
fs::path ExistingFolderOf(const std::string& target) {
    // Made absolute so that a relative target can be climbed as far as the root, which is its own
    // parent and ends the loop. With only /a existing, /a/b/c gives /a.
    fs::path p = fs::absolute(fs::path(target));
    std::error_code error;
    while (!p.empty() && !fs::is_directory(p, error)) {
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p;
}

// -1 when the file system does not say.
int64_t FreeBytesAt(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

}  // namespace

int64_t IndexFilesBytes(TGIFImage& image) {
    int64_t total = 0;
    for (int i = 0; i < image.FrameCount(); ++i) {
        const TPoint extent = image.FrameAt(i)->Item->Extent;
        const std::string header = "P5\n" + std::to_string(extent.X) + " " + std::to_string(extent.Y) + "\n255\n";
        // Widened before multiplying, so large extents do not overflow int. A 1920 x 1080 frame
        // takes 17 + 2073600 bytes.
        total += static_cast<int64_t>(header.size()) + int64_t{extent.X} * extent.Y;
    }
    return total;
}

int64_t ComposedFilesBytes(TGIFImage& image) {
    const int64_t width = image.LogicalWidth();
    const int64_t height = image.LogicalHeight();
    // A filter byte per row; deflate's stored blocks add 5 bytes per 64 KiB at
    // worst; signature, header, chunk frames and end: well under 1 KiB.
    const int64_t raw = height * (1 + 4 * width);
    // The + 1 terms cover a partly filled last block. For 100 x 100, raw is 40100 and the sum is
    // 40100 + 5 + 60 + 1024 = 41189.
    const int64_t perPicture = raw + 5 * (raw / 65535 + 1) + 12 * (raw / 8192 + 1) + 1024;
    return perPicture * image.FrameCount();
}

void CheckOutputFits(int64_t bytes, const std::string& what, const std::string& target, int64_t maxBytes) {
    if (bytes > maxBytes)
        throw Exception("the " + what + " would take " + SizeText(bytes) + ", more than --max-output allows (" +
                        SizeText(maxBytes) + "); nothing was written to '" + target + "'");
    const fs::path folder = ExistingFolderOf(target);
    const int64_t free = FreeBytesAt(folder);
    // An unknown free space (-1) does not refuse the run, and output that fits exactly passes.
    if (free >= 0 && bytes > free)
        throw Exception("the " + what + " would take " + SizeText(bytes) + ", more than the " + SizeText(free) +
                        " free in '" + folder.string() + "'; nothing was written to '" + target + "'");
}

std::string SizeText(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stopping at unit 4 keeps the index inside the table, so larger counts stay in PiB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // One decimal only for a value below 10 that is not whole: 1536 gives "1.5 KiB", 2048 gives "2
    // KiB".
    std::snprintf(text, sizeof text, value < 10 && value != static_cast<int64_t>(value) ? "%.1f %s" : "%.0f %s",
                  value, units[unit]);
    return text;
}

}  // namespace zelk::cli
