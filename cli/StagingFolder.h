// A folder of output files that appears whole or not at all.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/base/InterruptCleanup.h"

namespace zelk::cli {

namespace fs = std::filesystem;

// Where the files of one run are written before they are moved into the target
// folder. A new target is made by renaming the whole temporary folder (made beside
// it); into an existing one the files are moved one by one (the temporary folder
// lies inside it, on the same file system). Unless committed, everything this run
// made is removed again: the temporary folder and any parent folders it created,
// also when the run is interrupted by a signal (after InstallInterruptCleanup).
class StagingFolder {
public:
    StagingFolder(const std::string& target, std::string& currentFile) : currentFile_(currentFile) {
        target_ = fs::path(target);
        if (!target_.has_filename()) target_ = target_.parent_path();  // "out/" names "out"
        currentFile_ = target;
        std::error_code error;
        const fs::file_status status = fs::status(target_, error);
        if (fs::exists(status)) {
            if (!fs::is_directory(status)) throw Exception(std::strerror(ENOTDIR));
            merge_ = true;
            staging_ = MakeTemporaryFolder(target_ / ".zgif-XXXXXX");
        } else {
            const fs::path parent = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
            CreateParents(parent);
            std::string name = target_.filename().string();
            name.insert(0, 1, '.');
            name.append(".zgif-XXXXXX");
            staging_ = MakeTemporaryFolder(parent / name);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    ~StagingFolder() {
        if (committed_) return;
        std::error_code ignored;
        fs::remove_all(staging_, ignored);
        // Deepest first; a folder someone else has put something into stays.
        for (auto it = createdParents_.rbegin(); it != createdParents_.rend(); ++it) fs::remove(*it, ignored);
    }

    fs::path File(const std::string& name) const { return staging_ / name; }
    fs::path FinalFile(const std::string& name) const { return target_ / name; }

    // An interruption waits until the files are in place (renames only: quick).
    void Commit() {
        TInterruptsHeld held;
        if (merge_)
            MoveFilesIntoTarget();
        else
            Rename(staging_, target_);
        committed_ = true;
        removeOnInterrupt_.clear();
    }

private:
    fs::path MakeTemporaryFolder(const fs::path& pattern) {
        std::string name = pattern.string();
        if (::mkdtemp(name.data()) == nullptr) throw Exception(std::strerror(errno));
        removeOnInterrupt_.emplace_back(name, TRemoveOnInterrupt::Kind::Folder);
        return fs::path(name);
    }

    void CreateParents(const fs::path& parent) {
        std::vector<fs::path> missing;
        for (fs::path p = parent; !p.empty() && !fs::exists(p); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            std::error_code error;
            fs::create_directory(*it, error);
            if (error) throw Exception(error.message());
            createdParents_.push_back(*it);
            removeOnInterrupt_.emplace_back(it->string(), TRemoveOnInterrupt::Kind::EmptyFolder);
        }
    }

    void Rename(const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        if (error) throw Exception(error.message());
    }

    // Files moved before a failure are taken out again, so the folder holds either
    // all frames of this run or none.
    void MoveFilesIntoTarget() {
        std::vector<fs::path> moved;
        try {
            for (const fs::directory_entry& entry : fs::directory_iterator(staging_)) {
                const fs::path destination = target_ / entry.path().filename();
                currentFile_ = destination.string();
                Rename(entry.path(), destination);
                moved.push_back(destination);
            }
        } catch (...) {
            std::error_code ignored;
            for (const fs::path& p : moved) fs::remove(p, ignored);
            throw;
        }
        std::error_code ignored;
        fs::remove(staging_, ignored);
    }

    std::string& currentFile_;
    fs::path target_;
    fs::path staging_;
    bool merge_ = false;
    bool committed_ = false;
    std::vector<fs::path> createdParents_;
    // Parents first, the temporary folder last: removed the other way round.
    std::vector<TRemoveOnInterrupt> removeOnInterrupt_;
};

}  // namespace zelk::cli
