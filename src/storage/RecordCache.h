#pragma once
// Cached physical records of a data file and the pool they come from.
//
// A TRecord holds the plain image of one physical record (layout in
// Record.h). The data file keeps its cached records in a list sorted by
// record number and, through the newer/older links here, in a
// least-recently-used list; unused objects wait in a TRecordStack instead of
// being freed. Records are owned by the pool or the cache, never by the
// cursors: a cursor holds a pin, which keeps the record from being reused or
// written back by a cache flush.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/EngineBuffer.h"

namespace tabula {

class TDataFile;

class TRecord {
public:
    explicit TRecord(TDataFile *file);
    TRecord(const TRecord &) = delete;
    TRecord &operator=(const TRecord &) = delete;

    TDataFile *File() const { return file_; }
    bool Modified() const { return modified_; }
    void SetModified(bool v) { modified_ = v; }
    uint16_t PinCount() const { return pins_; }
    void Pin() { ++pins_; }
    // Never below 0, so an unbalanced release cannot wrap the count.
    void Unpin()
    {
        if (pins_ > 0)
            --pins_;
    }

    int32_t RecordNumber() const { return number_; }
    // Changes the number and, for an active record, bytes 1..4 with it.
    void SetRecordNumber(int32_t number);

    uint8_t *Image() { return image_.Data(); }
    const uint8_t *Image() const { return image_.Data(); }
    uint16_t ImageLength() const { return length_; }
    // Sizes the image for a record length; the content beyond it is zero.
    void SetImageLength(uint16_t length);

    // Zeroes the image, sets bytes 1..4 to the record's number and, when
    // asked, a new logical record ID from the file; leaves it clean.
    void ClearImage(bool newRecordId);
    // From a file buffer of ImageLength bytes: deciphered when the table is
    // encrypted; an active record gets its own number in bytes 1..4.
    void LoadImage(const uint8_t *fileBuffer);
    // To a file buffer of ImageLength bytes, enciphered when encrypted.
    void StoreImage(uint8_t *fileBuffer);

    bool IsDeleted() const;
    int32_t FreeLink() const; // the chain link of a deleted record, else 0
    void SetDeleted();
    void SetFreeLink(int32_t link);
    int32_t RecordID() const;
    void SetRecordID(int32_t id);

    void CopyFrom(const TRecord &other);
    // Byte comparison of the whole image with a buffer of ImageLength bytes.
    bool SameImage(const uint8_t *buffer) const;
    // Bytes 9..end from a buffer of ImageLength bytes.
    void CopyFields(const uint8_t *buffer);

    // Least-recently-used links, kept by the data file.
    TRecord *Newer() const { return newer_; }
    TRecord *Older() const { return older_; }
    void SetNewer(TRecord *r) { newer_ = r; }
    void SetOlder(TRecord *r) { older_ = r; }

    // Back to the state the pool hands out: clean, unpinned, zero image.
    void Reset();

private:
    TDataFile *file_;
    bool modified_ = false;
    uint16_t pins_ = 0;
    int32_t number_ = 0;
    uint16_t length_ = 0;
    TEngineBuffer image_;
    TRecord *newer_ = nullptr;
    TRecord *older_ = nullptr;
};

// Pool of unused record objects.
class TRecordStack {
public:
    static constexpr size_t kReserved = 16383;

    explicit TRecordStack(TDataFile *file);

    // A record with a clear image and no pins, of the given image length.
    std::unique_ptr<TRecord> Take(uint16_t imageLength);
    void Give(std::unique_ptr<TRecord> record);
    size_t Count() const { return items_.size(); }

private:
    TDataFile *file_;
    std::vector<std::unique_ptr<TRecord>> items_;
};

// Releases a pinned record when it goes out of scope.
class TRecordPin {
public:
    TRecordPin() = default;
    explicit TRecordPin(TRecord *record) : record_(record) {}
    ~TRecordPin() { Release(); }
    TRecordPin(TRecordPin &&o) noexcept : record_(o.record_) { o.record_ = nullptr; }
    TRecordPin &operator=(TRecordPin &&o) noexcept
    {
        if (this != &o) {
            Release();
            record_ = o.record_;
            o.record_ = nullptr;
        }
        return *this;
    }
    TRecordPin(const TRecordPin &) = delete;
    TRecordPin &operator=(const TRecordPin &) = delete;

    TRecord *Get() const { return record_; }
    TRecord *operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }
    void Release();

private:
    TRecord *record_ = nullptr;
};

} // namespace tabula
