// TFileInParts: a file's bytes brought into memory a part at a time, so that the
// start of a large file can be read and shown before the rest has come.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/base/Classes.h"

namespace zelk {

class TFileInParts {
public:
    // Opens the file and takes its size; nothing comes in yet. Raises the file
    // stream's error for a file that cannot be opened.
    explicit TFileInParts(const std::string& fileName);

    int64_t FileSize() const { return fileSize_; }
    bool Whole() { return data_.Size() >= fileSize_; }
    // The bytes come so far, from the file's start. What comes later is put after
    // them; the stream's position stays where its reader left it.
    TMemoryStream& Data() { return data_; }

    // Brings in the bytes up to total (at most the file's size).
    void BringIn(int64_t total);
    // Brings in parts of the file until the deadline has passed (one part at
    // least) or the whole file has come; says whether it has.
    bool BringInUntil(std::chrono::steady_clock::time_point deadline);

private:
    TFileStream file_;
    int64_t fileSize_ = 0;
    TMemoryStream data_;
};

}  // namespace zelk
