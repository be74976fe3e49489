// Objects, persistence, components, lists and streams of the platform layer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"

namespace zelk {

// Root of the class hierarchy: a virtual destructor and the class name that
// assignment errors and the class registry use.
class TObject {
public:
    virtual ~TObject() = default;
    virtual const char* ClassName() const { return "TObject"; }
};

#define ZELK_CLASS_NAME(Name) \
    const char* ClassName() const override { return #Name; }

using TNotifyEvent = std::function<void(TObject* sender)>;

// Assign asks the source to copy itself into this object (AssignTo); a class that
// knows how to copy from some source overrides Assign, one that knows how to copy
// itself into some destination overrides AssignTo. When neither does, the copy
// fails with "Cannot assign a <source> to a <destination>".
class TPersistent : public TObject {
public:
    ZELK_CLASS_NAME(TPersistent)
    virtual void Assign(TPersistent* source);
    virtual void AssignTo(TPersistent* dest);

protected:
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum TComponentStateFlag : uint32_t {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csDesigning = 1u << 2,
    csDestroying = 1u << 3,
};
using TComponentState = uint32_t;

// A component owns the components created with it as their owner and frees them
// (newest first) when it is destroyed.
class TComponent : public TPersistent {
public:
    ZELK_CLASS_NAME(TComponent)
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    TComponentState ComponentState() const { return state_; }
    bool HasState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
    void SetDesigning(bool value);
    // Marks this component and, before any of them is freed, everything it owns.
    void Destroying();
    void BeginLoading() { state_ |= csLoading | csReading; }
    void EndLoading() { state_ &= ~(csLoading | csReading); Loaded(); }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

protected:
    virtual void Loaded() {}

private:
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    TComponentState state_ = 0;
    std::string name_;
};

[[noreturn]] void ListIndexError(int64_t index);

// An ordered list of values (usually object pointers, not owned); every indexed
// access outside 0..Count-1 raises "List index out of bounds (%d)".
template <typename T>
class TList {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    bool Empty() const { return items_.empty(); }
    const T& operator[](int index) const { check(index); return items_[static_cast<size_t>(index)]; }
    T& operator[](int index) { check(index); return items_[static_cast<size_t>(index)]; }
    const T& Items(int index) const { return (*this)[index]; }
    int Add(T item) { items_.push_back(std::move(item)); return Count() - 1; }
    void Insert(int index, T item) {
        if (index < 0 || index > Count()) ListIndexError(index);
        items_.insert(items_.begin() + index, std::move(item));
    }
    void Delete(int index) { check(index); items_.erase(items_.begin() + index); }
    int IndexOf(const T& item) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == item) return static_cast<int>(i);
        return -1;
    }
    int Remove(const T& item) {
        const int index = IndexOf(item);
        if (index >= 0) Delete(index);
        return index;
    }
    void Clear() { items_.clear(); }
    const T& First() const { return (*this)[0]; }
    const T& Last() const { return (*this)[Count() - 1]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    void check(int index) const {
        if (index < 0 || index >= Count()) ListIndexError(index);
    }
    std::vector<T> items_;
};

// Strings as the units keep them: each string may hold any bytes.
class TStrings : public TPersistent {
public:
    ZELK_CLASS_NAME(TStrings)
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const;
    const std::string& Strings(int index) const { return (*this)[index]; }
    void Put(int index, const std::string& value);
    int Add(const std::string& value);
    void AddStrings(const TStrings& other);
    void Insert(int index, const std::string& value);
    void Delete(int index);
    void Clear() { lines_.clear(); }
    int IndexOf(const std::string& value) const;
    // The lines joined, each ended by CR LF.
    std::string Text() const;
    void SetText(const std::string& text);
    void Assign(TPersistent* source) override;
    const std::vector<std::string>& Lines() const { return lines_; }
    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

private:
    std::vector<std::string> lines_;
};

class TStringList : public TStrings {
public:
    ZELK_CLASS_NAME(TStringList)
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    ZELK_CLASS_NAME(TStream)
    // Reads up to count bytes and says how many it got.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t size);
    // Bytes left between the position and the end.
    int64_t Remaining() { return Size() - Position(); }

    // All or nothing: "Stream read error" / "Stream write error" otherwise.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source (count 0: the whole source from its start).
    int64_t CopyFrom(TStream& source, int64_t count);

    uint8_t ReadByte();
    void WriteByte(uint8_t value) { WriteBuffer(&value, 1); }
};

class TMemoryStream : public TStream {
public:
    ZELK_CLASS_NAME(TMemoryStream)
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(size_); }
    // New bytes are zero; the position stays unless it lies beyond the new end.
    void SetSize(int64_t size) override;

    // Room for at least capacity bytes, so writes up to that size move nothing.
    void SetCapacity(int64_t capacity) { Reserve(static_cast<size_t>(std::max<int64_t>(capacity, 0))); }
    int64_t Capacity() const { return static_cast<int64_t>(capacity_); }

    uint8_t* Memory() { return data_.get(); }
    const uint8_t* Memory() const { return data_.get(); }
    // A copy of the content.
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data_.get(), data_.get() + size_); }
    void Clear();
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);
    void LoadFromFile(const std::string& fileName);
    // Replaces the file atomically: an existing file is never left half written.
    void SaveToFile(const std::string& fileName);

private:
    // Makes room for at least capacity bytes, keeping the content; growth doubles,
    // and bytes that Write is about to fill are not zeroed first.
    void Reserve(size_t capacity);

    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
    int64_t position_ = 0;
};

enum TFileMode : uint16_t { fmOpenRead = 0x0000, fmOpenWrite = 0x0001, fmOpenReadWrite = 0x0002, fmCreate = 0xFF00 };

class TFileStream : public TStream {
public:
    ZELK_CLASS_NAME(TFileStream)
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

// Writes bytes to fileName through a temporary file in the same folder and a
// rename, so the destination holds either its old content or all of the new.
void WriteFileAtomically(const std::string& fileName, const uint8_t* data, size_t size);

}  // namespace zelk
