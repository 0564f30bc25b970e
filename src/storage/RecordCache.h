#pragma once
// Cached physical records of a data file.
//
// A TRecord holds the plain image of one physical record (layout in
// Record.h). The data file keeps them in its write-back cache
// (WriteBackCache.h) under their record numbers; unused objects wait in the
// cache's pool instead of being freed. Records belong to the pool, never to
// the cursors: a cursor holds a pin, which keeps the record from being
// reused or written back by a cache flush.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/EngineBuffer.h"
#include "storage/WriteBackCache.h"

namespace tabula {

class TDataFile;

class TRecord : public TCacheEntry {
public:
    explicit TRecord(TDataFile *file);

    TDataFile *File() const { return file_; }

    int32_t RecordNumber() const { return number_; }
    int64_t CacheKey() const { return number_; }
    // Changes the number and, for an active record, bytes 1..4 with it. A
    // cached record keeps its number; the cache renumbers only loose ones.
    void SetRecordNumber(int32_t number);

    uint8_t *Image() { return image_.Data(); }
    const uint8_t *Image() const { return image_.Data(); }
    uint16_t ImageLength() const { return length_; }
    // Sizes the image for a record length; the content beyond it is zero.
    void SetImageLength(uint16_t length);

    // Zeroes the image, sets bytes 1..4 to the record's number and, when
    // asked, a new logical record ID from the file. A record that was not
    // modified stays clean; one whose changes never reached the file stays
    // modified, since the file still differs from it.
    void ClearImage(bool newRecordId);
    // From a file buffer of ImageLength bytes: deciphered when the table is
    // encrypted; an active record gets its own number in bytes 1..4. The
    // record is clean: it now equals the file.
    void LoadImage(const uint8_t *fileBuffer);
    // To a file buffer of ImageLength bytes, enciphered when encrypted. The
    // record stays modified until the cache saw the write succeed.
    void StoreImage(uint8_t *fileBuffer) const;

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

    // Number 0 and a zero image of the given length, as a fresh object from
    // the pool (a loose record: pins and modified state are the cache's).
    void Reset(uint16_t imageLength);

private:
    TDataFile *file_;
    int32_t number_ = 0;
    uint16_t length_ = 0;
    TEngineBuffer image_;
};

// Room reserved up front in the pool of unused record objects.
inline constexpr size_t kRecordPoolReserve = 16383;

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
