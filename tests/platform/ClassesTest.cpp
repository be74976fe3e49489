// Errors, persistence, components, lists and streams of the platform base layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Classes.h"
#include "platform/base/Errors.h"

namespace zelk {
namespace {

// Runs action and returns the message of the exception of type E it raises.
template <typename E>
std::string MessageOf(const std::function<void()>& action) {
    // The action runs once. An exception of another type is not caught here and passes on to the
    // test runner, while one derived from E is caught and yields its message as well.
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    // Reached only when the action returns normally. The failure is not fatal, so the empty string
    // still goes back to the caller's comparison.
    ADD_FAILURE() << "no exception of the expected type";
    return {};
}

// A stream that accepts at most `capacity` bytes in all, as a full disk would.
class TLimitedStream : public TStream {
public:
    explicit TLimitedStream(int64_t capacity) : capacity_(capacity) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        // Takes what still fits and reports that shorter count. With a capacity of 2 and no data
        // yet, a request for 3 bytes gives min(3, 2 - 0) = 2, which WriteBuffer has to turn into
        // an error.
        const int64_t n = std::min(count, capacity_ - static_cast<int64_t>(data.size()));
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        data.insert(data.end(), bytes, bytes + n);
        return n;
    }
    // Ignores both arguments and reports the number of bytes accepted so far, so the position is
    // in effect pinned to the end.
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(data.size()); }
    std::vector<uint8_t> data;

private:
    int64_t capacity_;
};

// A stream that is not a memory stream, so CopyFrom takes its chunked road.
class TPlainStream : public TStream {
public:
    explicit TPlainStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int64_t Read(void* buffer, int64_t count) override {
        // A position past the end makes the difference negative, and the outer max turns that into
        // 0 bytes. With 200000 bytes and the position at 199999, a request for 2 gives 1.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_));
        // Skipped for zero bytes, since the data pointer of an empty vector may be null and memcpy
        // must not be given one.
        if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        // The new position is not clamped to the size. Read copes with one beyond the end by
        // returning 0.
        pos_ = origin == TSeekOrigin::soBeginning ? offset
               : origin == TSeekOrigin::soCurrent ? pos_ + offset
                                                  : static_cast<int64_t>(bytes_.size()) + offset;
        return pos_;
    }

private:
    std::vector<uint8_t> bytes_;
    int64_t pos_ = 0;
};

// Builds a memory stream that holds the given bytes and is ready to be read from the first one.
TMemoryStream StreamOf(std::initializer_list<uint8_t> bytes) {
    TMemoryStream stream;
    const std::vector<uint8_t> data(bytes);
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Writing leaves the position behind the last byte, so without this step the first read would
    // find nothing.
    stream.SetPosition(0);
    return stream;
}

// ---- exact messages -------------------------------------------------------

TEST(PlatformErrors, MessagesAreExact) {
    // The buffer has room for 8 bytes, so the stream's 3 bytes are what makes a request for 4
    // fail.
    TMemoryStream shortStream = StreamOf({1, 2, 3});
    uint8_t buffer[8];
    EXPECT_EQ(MessageOf<EReadError>([&] { shortStream.ReadBuffer(buffer, 4); }), "Stream read error");

    // Accepts 2 of the 3 bytes; the short count from Write must surface as an exception in
    // WriteBuffer.
    TLimitedStream full(2);
    EXPECT_EQ(MessageOf<EWriteError>([&] { full.WriteBuffer("abc", 3); }), "Stream write error");

    TList<int> list;
    list.Add(7);
    // The message carries the offending index, both for one past the end and for a negative one.
    EXPECT_EQ(MessageOf<EListError>([&] { (void)list[5]; }), "List index out of bounds (5)");
    EXPECT_EQ(MessageOf<EListError>([&] { list.Delete(-1); }), "List index out of bounds (-1)");

    EXPECT_EQ(MessageOf<EConvertError>([] { StrToInt("12a"); }), "'12a' is not a valid integer value");
    EXPECT_EQ(MessageOf<EAbort>([] { Abort(); }), "Operation aborted");
}

TEST(PlatformErrors, StrToIntAcceptsOnlyWholeIntegers) {
    EXPECT_EQ(StrToInt("0"), 0);
    // Both ends of the 32-bit range must still convert; the next value on either side is among the
    // rejected inputs below.
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    EXPECT_EQ(StrToInt("2147483647"), INT32_MAX);
    EXPECT_EQ(StrToInt("+15"), 15);
    // Overflow is reported with the same message as malformed text, and the input is quoted
    // unchanged, so an empty string gives two adjacent quotes.
    for (const char* bad : {"", "1 ", "2147483648", "-2147483649", "1.5", "abc", "-"}) {
        EXPECT_EQ(MessageOf<EConvertError>([&] { StrToInt(bad); }),
                  std::string("'") + bad + "' is not a valid integer value")
            << "input \"" << bad << "\"";
    }
}

// ---- TPersistent ----------------------------------------------------------

class TTarget : public TPersistent {
public:
    ZELK_CLASS_NAME(TTarget)
    int value = 0;
};

// Knows how to copy itself into a TTarget, which knows nothing about it.
class TSource : public TPersistent {
public:
    ZELK_CLASS_NAME(TSource)
    int value = 42;
    void AssignTo(TPersistent* dest) override {
        // The cast gives null for any destination that is not a TTarget, and control then moves on
        // to the inherited version.
        if (auto* target = dynamic_cast<TTarget*>(dest)) {
            target->value = value;
            return;
        }
        // The inherited version raises the EConvertError that the tests expect. Without this call
        // an unknown destination would be left unchanged with no sign of failure.
        TPersistent::AssignTo(dest);
    }
};

// Overrides neither Assign nor AssignTo, so as a source or a destination it shows the inherited
// behaviour alone.
class TStranger : public TPersistent {
public:
    ZELK_CLASS_NAME(TStranger)
};

TEST(PlatformPersistent, AssignAsksTheSourcesAssignTo) {
    TTarget target;
    TSource source;
    // TTarget has no copying code of its own, so the change from 0 to 42 can come only from
    // TSource::AssignTo.
    target.Assign(&source);
    EXPECT_EQ(target.value, 42);
}

TEST(PlatformPersistent, ImpossibleAssignmentNamesBothClasses) {
    TTarget target;
    TStranger stranger;
    TSource source;
    EXPECT_EQ(MessageOf<EConvertError>([&] { target.Assign(&stranger); }), "Cannot assign a TStranger to a TTarget");
    // The source's own AssignTo falls back to the error for destinations it does not know.
    EXPECT_EQ(MessageOf<EConvertError>([&] { stranger.Assign(&source); }), "Cannot assign a TSource to a TStranger");
    // A null source has no class name to report; the message puts "nil" in its place.
    EXPECT_EQ(MessageOf<EConvertError>([&] { target.Assign(nullptr); }), "Cannot assign a nil to a TTarget");
}

// ---- TComponent -----------------------------------------------------------

class TTracked : public TComponent {
public:
    // Keeps a reference to the log, which therefore has to outlive the component. The tests
    // declare the log before any owner, so it is destroyed after them.
    TTracked(TComponent* owner, std::vector<std::string>& log, std::string name,
             std::function<void()> onDestroy = {})
        : TComponent(owner), log_(log), onDestroy_(std::move(onDestroy)) {
        SetName(std::move(name));
    }
    ~TTracked() override {
        // The callback runs before this component's own log entry, while its name and state can
        // still be read.
        if (onDestroy_) onDestroy_();
        log_.push_back(Name() + (HasState(csDestroying) ? " destroying" : " not destroying"));
    }
    int loadedCalls = 0;

protected:
    void Loaded() override { ++loadedCalls; }

private:
    std::vector<std::string>& log_;
    std::function<void()> onDestroy_;
};

TEST(PlatformComponent, OwnerFreesItsComponentsNewestFirst) {
    std::vector<std::string> log;
    auto* owner = new TComponent;
    // Allocated with new and not deleted here, because the owner frees it.
    auto* a = new TTracked(owner, log, "a");
    new TTracked(owner, log, "b");
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(a->Owner(), owner);
    EXPECT_EQ(MessageOf<EListError>([&] { owner->Components(2); }), "List index out of bounds (2)");
    // Frees both components too, so the pointer a must not be used after this line.
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"b destroying", "a destroying"}));
}

TEST(PlatformComponent, FreedComponentLeavesItsOwner) {
    std::vector<std::string> log;
    TComponent owner;
    auto* a = new TTracked(&owner, log, "a");
    auto* b = new TTracked(&owner, log, "b");
    // The destructor has to remove the component from its owner's list; otherwise owner would free
    // it a second time at the end of the scope. The later sibling b then moves from index 1 to 0.
    delete a;
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);

    // Moving to another owner takes it out of the first one's list.
    TComponent other;
    // other now has to free b. It is declared after owner and so is destroyed first, at a point
    // where owner's list no longer holds b.
    other.InsertComponent(b);
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(b->Owner(), &other);
}

TEST(PlatformComponent, DestroyingMarksOwnedComponentsBeforeAnyIsFreed) {
    std::vector<std::string> log;
    auto* owner = new TComponent;
    auto* first = new TTracked(owner, log, "first");
    // Freed first (newest first): by then its older sibling must already know the owner is going.
    new TTracked(owner, log, "second", [&] {
        log.push_back(std::string("sibling ") + (first->HasState(csDestroying) ? "destroying" : "not destroying"));
        log.push_back(std::string("owner ") + (owner->HasState(csDestroying) ? "destroying" : "not destroying"));
    });
    delete owner;
    // The callback adds the first two entries, then the second component logs itself, and the
    // first component comes last.
    EXPECT_EQ(log, (std::vector<std::string>{"sibling destroying", "owner destroying", "second destroying",
                                             "first destroying"}));
}

TEST(PlatformComponent, ComponentStateFlags) {
    std::vector<std::string> log;
    // Has no owner and lives on the stack, so nothing else may delete it.
    TTracked component(nullptr, log, "c");
    EXPECT_EQ(component.ComponentState(), 0u);
    component.SetDesigning(true);
    EXPECT_TRUE(component.HasState(csDesigning));
    // Sets the loading and reading flags together. EndLoading clears both, leaves the design flag
    // alone and calls Loaded once.
    component.BeginLoading();
    EXPECT_TRUE(component.HasState(csLoading));
    EXPECT_TRUE(component.HasState(csReading));
    component.EndLoading();
    EXPECT_EQ(component.ComponentState(), static_cast<TComponentState>(csDesigning));
    EXPECT_EQ(component.loadedCalls, 1);
    component.SetDesigning(false);
    // Only marks the component; the object stays usable until the scope ends.
    component.Destroying();
    EXPECT_EQ(component.ComponentState(), static_cast<TComponentState>(csDestroying));
}

// ---- lists ----------------------------------------------------------------

TEST(PlatformLists, ListKeepsOrderAndChecksEveryIndex) {
    TList<int> list;
    EXPECT_EQ(MessageOf<EListError>([&] { list.First(); }), "List index out of bounds (0)");
    // Last asks for index Count - 1, which is -1 for an empty list, and that is the number in the
    // message.
    EXPECT_EQ(MessageOf<EListError>([&] { list.Last(); }), "List index out of bounds (-1)");
    list.Add(1);
    list.Add(3);
    list.Insert(1, 2);
    list.Insert(3, 4);  // at the end is allowed
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{1, 2, 3, 4}));
    // With four items the valid insert positions are 0 to 4, so 6 is refused and the list stays as
    // it was.
    EXPECT_EQ(MessageOf<EListError>([&] { list.Insert(6, 9); }), "List index out of bounds (6)");
    EXPECT_EQ(list.IndexOf(3), 2);
    // Returns the index the item had, or -1 once it is no longer there. The list is then 1, 2, 4.
    EXPECT_EQ(list.Remove(3), 2);
    EXPECT_EQ(list.Remove(3), -1);
    EXPECT_EQ(list.Last(), 4);
    list[0] = 10;
    EXPECT_EQ(list.Items(0), 10);
    list.Clear();
    EXPECT_TRUE(list.Empty());
}

TEST(PlatformLists, StringsTextAndAssignment) {
    TStringList lines;
    // "\r\n" counts as one break, and a lone "\n" or "\r" as one each. Text writes "\r\n" after
    // every line, also after the last one, which had no break in the input.
    lines.SetText("one\r\ntwo\nthree\rfour");
    EXPECT_EQ(lines.Lines(), (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(lines.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    // Adding a list to itself must append the four lines it had at the start, giving 8, and not
    // chase its own growing end.
    lines.AddStrings(lines);
    EXPECT_EQ(lines.Count(), 8);
    // "three" now stands at 2 and 6; the lower index is returned.
    EXPECT_EQ(lines.IndexOf("three"), 2);
    // Put replaces an existing line, so an index equal to Count is refused and does not append.
    EXPECT_EQ(MessageOf<EListError>([&] { lines.Put(8, "x"); }), "List index out of bounds (8)");
    EXPECT_EQ(MessageOf<EListError>([&] { (void)lines[-1]; }), "List index out of bounds (-1)");

    TStringList copy;
    copy.Assign(&lines);
    EXPECT_EQ(copy.Lines(), lines.Lines());
    TTarget target;
    EXPECT_EQ(MessageOf<EConvertError>([&] { copy.Assign(&target); }), "Cannot assign a TTarget to a TStringList");
}

// ---- streams --------------------------------------------------------------

TEST(PlatformStreams, ReadMayReturnFewerBytesButReadBufferRaises) {
    TMemoryStream stream = StreamOf({1, 2, 3, 4, 5});
    uint8_t buffer[8] = {};
    // Leaves two of the five bytes, so a request for 8 returns 2 and the next one 0.
    stream.SetPosition(3);
    EXPECT_EQ(stream.Read(buffer, 8), 2);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    stream.SetPosition(2);
    EXPECT_THROW(stream.ReadBuffer(buffer, 4), EReadError);
    // Sets the position anew, so the outcome does not depend on where the failed read left it. The
    // four bytes from here are exactly the rest of the stream.
    stream.SetPosition(1);
    stream.ReadBuffer(buffer, 4);
    EXPECT_EQ(buffer[3], 5);
    EXPECT_EQ(stream.Remaining(), 0);
    EXPECT_THROW(stream.ReadByte(), EReadError);
}

TEST(PlatformStreams, MemoryStreamSizeAndSeekRules) {
    TMemoryStream stream = StreamOf({9, 9, 9});
    // The position becomes 3 + 2 = 5, so the 7 lands at index 5 and indexes 3 and 4 are filled
    // with zeros.
    stream.Seek(2, TSeekOrigin::soEnd);  // beyond the end: writing there zero-fills the gap
    stream.WriteByte(7);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{9, 9, 9, 0, 0, 7}));
    // Growing appends zero bytes and leaves the position at 6. Shrinking to 2 below pulls the
    // position back to the new end.
    stream.SetSize(8);
    EXPECT_EQ(stream.Position(), 6);
    EXPECT_EQ(stream.Bytes()[7], 0);
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
    EXPECT_EQ(stream.Size(), 2);
    // 2 - 10 would be -8; the memory stream stops at 0.
    EXPECT_EQ(stream.Seek(-10, TSeekOrigin::soCurrent), 0);
}

TEST(PlatformStreams, CopyFromMemoryAndOtherStreams) {
    TMemoryStream source = StreamOf({1, 2, 3, 4, 5, 6});
    // A position other than 0 shows that a count of 0 rewinds the source before copying.
    source.SetPosition(4);
    TMemoryStream dest;
    // Count 0 copies the whole source from its start.
    EXPECT_EQ(dest.CopyFrom(source, 0), 6);
    EXPECT_EQ(dest.Bytes(), source.Bytes());
    source.SetPosition(2);
    dest.Clear();
    // With a count given, copying starts at the source's current position: 3 bytes from index 2
    // leave it at 5, and a request for 2 more finds one.
    EXPECT_EQ(dest.CopyFrom(source, 3), 3);
    EXPECT_EQ(dest.Bytes(), (std::vector<uint8_t>{3, 4, 5}));
    EXPECT_EQ(source.Position(), 5);
    EXPECT_THROW(dest.CopyFrom(source, 2), EReadError);

    // A source that is not in memory is copied in chunks, larger than one chunk here.
    std::vector<uint8_t> big(200000);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and a copy
    // shifted by a few bytes would not compare equal.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    TPlainStream plain(big);
    TMemoryStream copy;
    EXPECT_EQ(copy.CopyFrom(plain, 0), static_cast<int64_t>(big.size()));
    EXPECT_EQ(copy.Bytes(), big);
    plain.SetPosition(static_cast<int64_t>(big.size()) - 1);
    EXPECT_THROW(copy.CopyFrom(plain, 2), EReadError);
}

// Owns a fresh directory and deletes it with its contents. Declare it before the streams that use
// it, so that they are closed first.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-plat-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why the pattern has to be a
        // writable string.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

TEST(PlatformStreams, FileStreamReadsWritesAndTruncates) {
    TempDir dir;
    const std::string name = dir.File("data.bin");
    {
        // The inner block closes the file before it is opened again for reading.
        TFileStream file(name, fmCreate);
        file.WriteBuffer("hello world", 11);
        EXPECT_EQ(file.Size(), 11);
        // Cuts off the end beneath the position, which was 11 after the write and must move back
        // to 5.
        file.SetSize(5);
        EXPECT_EQ(file.Position(), 5);
    }
    TFileStream file(name, fmOpenRead);
    // Zeroed so that the five bytes read are followed by a terminator for the string comparison.
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 16), 5);
    EXPECT_STREQ(buffer, "hello");
    file.SetPosition(1);
    EXPECT_THROW(file.ReadBuffer(buffer, 5), EReadError);

    EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream missing(dir.File("none"), fmOpenRead); }),
              "Cannot open file \"" + dir.File("none") + "\". No such file or directory");
    // POSIX open accepts a directory for reading, so a successful open alone does not show that
    // there is a file to read.
    EXPECT_THROW(TFileStream folder(dir.path, fmOpenRead), EFOpenError);
    // A failed creation raises a class of its own, here because the parent directory does not
    // exist.
    EXPECT_THROW(TFileStream inMissingFolder(dir.File("no/such.bin"), fmCreate), EFCreateError);
}

TEST(PlatformStreams, MemoryStreamFileRoundTrip) {
    TempDir dir;
    TMemoryStream stream = StreamOf({0, 1, 2, 0xFF});
    stream.SaveToFile(dir.File("m.bin"));
    TMemoryStream loaded;
    // Loading leaves the position at 0, so the contents can be read without a rewind.
    loaded.LoadFromFile(dir.File("m.bin"));
    EXPECT_EQ(loaded.Bytes(), stream.Bytes());
    EXPECT_EQ(loaded.Position(), 0);
}

}  // namespace
}  // namespace zelk
