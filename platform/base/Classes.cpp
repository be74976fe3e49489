/*
 * Supplies the base behaviour for assignable objects, owned components, string lists and streams.
 * Assignment tries the target first, then the source, and ends in an exception when neither knows
 * the other. Components form a tree in which an owner deletes its children. Streams implement
 * Read, Write and Seek, which may transfer less than asked, while the helpers in TStream build
 * exact transfers and copying on top of them. Saving a memory stream to a file goes through a
 * temporary file that is renamed over the target.
 */
#include "Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/InterruptCleanup.h"

namespace zelk {

// ---- TPersistent ----------------------------------------------------------

void TPersistent::Assign(TPersistent* source) {
    // The second half of a two-way lookup: an override of Assign that does not know the source
    // falls back to here, and the source may then know how to fill the target.
    if (source != nullptr)
        source->AssignTo(this);
    else
        AssignError(nullptr);
}

// Reached when neither side can convert. The error is raised on the target, so the message can
// name both classes.
void TPersistent::AssignTo(TPersistent* dest) { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
    const char* sourceName = source != nullptr ? source->ClassName() : "nil";
    throw EConvertError(Format(SAssignError, sourceName, ClassName()));
}

// ---- TComponent -----------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // The whole subtree is marked before the first child is deleted, so a child's destructor can
    // already see that its owner is going away.
    Destroying();
    while (!components_.empty()) {
        TComponent* child = components_.back();
        components_.pop_back();
        // The child is off the list and has no owner before its delete, so its destructor does not
        // call back into RemoveComponent. Children go in reverse order of insertion, and the list
        // is looked at afresh each time, which allows a child's destructor to delete a sibling.
        child->owner_ = nullptr;
        delete child;
    }
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) ListIndexError(index);
    return components_[static_cast<size_t>(index)];
}

void TComponent::Destroying() {
    // Stops a second walk over the children: each child's destructor calls Destroying again after
    // the owner has marked it.
    if (state_ & csDestroying) return;
    state_ |= csDestroying;
    for (TComponent* child : components_) child->Destroying();
}

// Affects this component alone; children keep their own flag.
void TComponent::SetDesigning(bool value) {
    if (value)
        state_ |= csDesigning;
    else
        state_ &= ~csDesigning;
}

void TComponent::InsertComponent(TComponent* component) {
    // Leaving the old owner first keeps a component on one list, so it is deleted once. Inserting
    // it again into the same owner moves it to the end.
    if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
}

// Gives up ownership without deleting. A component that is not on the list is left untouched.
void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it != components_.end()) {
        components_.erase(it);
        component->owner_ = nullptr;
    }
}

// Shared by the component and string lists; it throws, so callers do not go on to use the bad
// index.
void ListIndexError(int64_t index) {
    throw EListError(Format(SListIndexError, static_cast<int>(index)));
}

// ---- TStrings -------------------------------------------------------------

const std::string& TStrings::operator[](int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return lines_[static_cast<size_t>(index)];
}

void TStrings::Put(int index, const std::string& value) {
    if (index < 0 || index >= Count()) ListIndexError(index);
    lines_[static_cast<size_t>(index)] = value;
}

int TStrings::Add(const std::string& value) {
    lines_.push_back(value);
    return Count() - 1;
}

void TStrings::AddStrings(const TStrings& other) {
    // A vector cannot insert a range of its own elements, because growing may move them, so the
    // lines are copied first. A list of 3 lines ends up with 6.
    if (&other == this) {
        const auto copy = lines_;
        lines_.insert(lines_.end(), copy.begin(), copy.end());
        return;
    }
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

void TStrings::Insert(int index, const std::string& value) {
    // Unlike the other index checks, this one admits Count itself, which appends.
    if (index < 0 || index > Count()) ListIndexError(index);
    lines_.insert(lines_.begin() + index, value);
}

void TStrings::Delete(int index) {
    if (index < 0 || index >= Count()) ListIndexError(index);
    lines_.erase(lines_.begin() + index);
}

// Finds the first exact match, case included, or returns -1.
int TStrings::IndexOf(const std::string& value) const {
    auto it = std::find(lines_.begin(), lines_.end(), value);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

// The last line gets a line break too, which SetText does not turn into an extra empty line. An
// empty list gives an empty text.
std::string TStrings::Text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Accepts CR, LF and CR LF as line ends, even mixed. "a\r\nb\n\nc" becomes a, b, an empty line and
// c.
void TStrings::SetText(const std::string& text) {
    lines_.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines_.push_back(text.substr(start));
            break;
        }
        lines_.push_back(text.substr(start, end - start));
        // Skips the LF of a CR LF pair, which would otherwise count as an empty line.
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

void TStrings::Assign(TPersistent* source) {
    if (auto* strings = dynamic_cast<TStrings*>(source)) {
        // A source of another type, or null, fails the cast and goes to the base class, which
        // converts or throws.
        if (strings != this) lines_ = strings->lines_;
        return;
    }
    TPersistent::Assign(source);
}

// ---- TStream --------------------------------------------------------------

int64_t TStream::Size() {
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream does not support SetSize"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count <= 0) return;
    // A short read throws, but the bytes that did arrive have been consumed and are in the buffer.
    // A count of zero or less does nothing.
    if (Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0) return;
    if (Write(buffer, count) != count) throw EWriteError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Zero means the whole source from its start, not nothing. Other counts copy from the current
    // position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) {
        // Straight from the source's memory: no intermediate buffer.
        const int64_t position = memory->Position();
        // Checked before writing, so a source that is too short leaves the target unchanged. The
        // chunked path below may have written earlier chunks when it fails.
        if (memory->Size() - position < count) throw EReadError(SReadError);
        WriteBuffer(memory->Memory() + position, count);
        memory->SetPosition(position + count);
        return count;
    }
    constexpr int64_t kChunk = 1 << 16;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
    int64_t left = count;
    while (left > 0) {
        // 150000 bytes go as 65536, 65536 and 18928.
        const int64_t n = std::min(left, kChunk);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

uint8_t TStream::ReadByte() {
    uint8_t value = 0;
    ReadBuffer(&value, 1);
    return value;
}

// ---- TMemoryStream --------------------------------------------------------

void TMemoryStream::Reserve(size_t capacity) {
    // Changes capacity only. Bytes past size_ are left uninitialised, so whoever raises size_ must
    // fill them.
    if (capacity <= capacity_) return;
    // At least doubling keeps many small writes from copying the data each time. From a capacity
    // of 100, asking for 120 gives 200 and asking for 500 gives 500.
    const size_t grown = std::max(capacity, capacity_ * 2);
    std::unique_ptr<uint8_t[]> next(new uint8_t[grown]);
    if (size_ > 0) std::memcpy(next.get(), data_.get(), size_);
    data_ = std::move(next);
    capacity_ = grown;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // The position may lie beyond the end, which reads as nothing.
    if (count <= 0 || position_ >= Size()) return 0;
    const int64_t n = std::min(count, Size() - position_);
    std::memcpy(buffer, data_.get() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    // Only the part past the end makes the stream longer; a write inside it overwrites in place.
    if (end > Size()) {
        Reserve(static_cast<size_t>(end));
        // A position beyond the end leaves a gap of zero bytes.
        if (position_ > Size()) std::memset(data_.get() + size_, 0, static_cast<size_t>(position_) - size_);
        size_ = static_cast<size_t>(end);
    }
    std::memcpy(data_.get() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

// Positions past the end are allowed and do not change the size until something is written there.
// Negative results become 0. In a stream of 10 bytes, an offset of -4 from the end gives 6.
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
        case TSeekOrigin::soBeginning: position_ = offset; break;
        case TSeekOrigin::soCurrent: position_ += offset; break;
        case TSeekOrigin::soEnd: position_ = Size() + offset; break;
    }
    if (position_ < 0) position_ = 0;
    return position_;
}

void TMemoryStream::SetSize(int64_t size) {
    const size_t next = static_cast<size_t>(std::max<int64_t>(size, 0));
    if (next > size_) {
        Reserve(next);
        // Clears what Reserve left uninitialised and also old bytes that an earlier shrink left
        // behind.
        std::memset(data_.get() + size_, 0, next - size_);
    }
    size_ = next;
    // Shrinking pulls the position back to the new end but keeps the memory, which Clear gives up.
    if (position_ > size) position_ = std::max<int64_t>(size, 0);
}

void TMemoryStream::Clear() {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size = source.Size();
    // The bytes are read straight into place: no zeroing first.
    size_ = 0;
    position_ = 0;
    // With size_ at zero, Reserve does not copy the old contents. It stays zero until the read has
    // succeeded, so a failed load leaves an empty stream.
    Reserve(static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (size > 0) source.ReadBuffer(data_.get(), size);
    size_ = static_cast<size_t>(std::max<int64_t>(size, 0));
}

// Writes the whole contents, whatever the current position, which does not move.
void TMemoryStream::SaveToStream(TStream& dest) { dest.WriteBuffer(data_.get(), Size()); }

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName) { WriteFileAtomically(fileName, data_.get(), size_); }

// ---- TFileStream ----------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
    if (mode == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw EFCreateError(Format(SFCreateError, fileName.c_str(), std::strerror(errno)));
        return;
    }
    int flags = O_RDONLY;
    // The low two bits select the access, so other bits in mode do not affect it. fmCreate was
    // compared as a whole value above.
    if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) throw EFOpenError(Format(SFOpenError, fileName.c_str(), std::strerror(errno)));
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems, so it has to be refused here. The
    // descriptor is closed by hand because a constructor that throws does not run the destructor.
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw EFOpenError(Format(SFOpenError, fileName.c_str(), std::strerror(EISDIR)));
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t total = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::read(fd_, out + total, static_cast<size_t>(count - total));
        // A call interrupted by a signal is repeated. The end of the file and real errors both end
        // the loop and show up as a short count, which ReadBuffer turns into an exception.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t total = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::write(fd_, in + total, static_cast<size_t>(count - total));
        // Partial writes continue from where they stopped; a failure is reported as a short count,
        // which WriteBuffer turns into an exception.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                       : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                          : SEEK_END;
    const off_t result = ::lseek(fd_, offset, whence);
    return result < 0 ? -1 : static_cast<int64_t>(result);
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(fd_, size) != 0) throw EWriteError(SWriteError);
    // Truncating does not move the file position, so a later write from beyond the new end would
    // leave a gap.
    if (Position() > size) SetPosition(size);
}

// ---- atomic replacement ---------------------------------------------------

namespace {

// A symbolic link is followed, so the file it names is replaced and the link stays.
std::string ResolveLinks(const std::string& fileName) {
    // Given a null buffer, realpath allocates the result, which is why it is freed below.
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    if (resolved == nullptr) return fileName;  // a new file: nothing to follow
    std::string result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

// Writes the data to a temporary file, sets its mode, flushes it and renames it over the target.
// Other processes see either the old contents or the complete new ones. The temporary file is made
// in the target's own folder because a rename cannot cross file systems.
void WriteFileAtomically(const std::string& requestedName, const uint8_t* data, size_t size) {
    const std::string fileName = ResolveLinks(requestedName);
    const size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : fileName.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // "/data/a.bmp" gives "/data/.a.bmp.XXXXXX" and a bare "a.bmp" gives "./.a.bmp.XXXXXX".
    std::string temp = folder + (slash == std::string::npos ? "/" : "") + "." + base + ".XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated array.
    std::vector<char> pattern(temp.begin(), temp.end());
    pattern.push_back('\0');
    const int fd = ::mkstemp(pattern.data());
    // The file is replaced through a new one beside it: when that cannot be made,
    // the folder is what refused, even if the file itself could be written.
    if (fd < 0) {
        // For a file directly under the root, the slash itself is kept so that the message does
        // not name an empty folder.
        const std::string where = slash == std::string::npos ? "." : fileName.substr(0, slash == 0 ? 1 : slash);
        throw EFCreateError(Format(STempFileError, where.c_str(), fileName.c_str(), std::strerror(errno)));
    }
    temp = pattern.data();
    TRemoveOnInterrupt removeOnInterrupt(temp, TRemoveOnInterrupt::Kind::File);

    // The error code comes in by value because close and unlink may overwrite errno before the
    // message is made.
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw EWriteError(Format("%s: %s", SWriteError, std::strerror(error)));
    };
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is reported as a full disk.
        if (n <= 0) fail(n < 0 ? errno : ENOSPC);
        written += static_cast<size_t>(n);
    }
    // Keep the mode of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat info {};
    mode_t mode;
    if (::stat(fileName.c_str(), &info) == 0) {
        // mkstemp creates the file with access for its owner only, so the mode has to be set
        // explicitly. The mask keeps the permission and special bits and drops the file type.
        mode = info.st_mode & 07777;
    } else {
        // The mask can be read only by setting it, so it is put back at once. With 022 a new file
        // gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete contents.
    if (::fsync(fd) != 0) fail(errno);
    // Closing can still report a write error. The fail helper is not used here because it would
    // close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw EWriteError(Format("%s: %s", SWriteError, std::strerror(error)));
    }
    // Until this succeeds the old file is untouched, so a failure only has to remove the temporary
    // one.
    if (::rename(temp.c_str(), fileName.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw EFCreateError(Format(SFCreateError, fileName.c_str(), std::strerror(error)));
    }
}

}  // namespace zelk
