#include "storage/RecordCache.h"

#include <algorithm>
#include <cstring>

#include "os/LittleEndian.h"
#include "storage/DataFile.h"
#include "storage/Record.h"
#include "storage/TableCipher.h"

namespace tabula {

TRecord::TRecord(TDataFile *file) : file_(file), image_(kRecordImageStep) {}

void TRecord::SetImageLength(uint16_t length)
{
    length_ = length;
    // Never below the record header, so the header accessors stay inside the
    // buffer even for a damaged record length.
    image_.Reserve(std::max<size_t>(length, kRecordHeaderSize));
}

void TRecord::SetRecordNumber(int32_t number)
{
    number_ = number;
    if (!IsDeleted())
        PutI32(Image() + kRecordLinkOffset, number);
}

void TRecord::ClearImage(bool newRecordId)
{
    std::memset(Image(), 0, std::max<size_t>(length_, kRecordHeaderSize));
    PutI32(Image() + kRecordLinkOffset, number_);
    if (newRecordId)
        PutI32(Image() + kRecordIdOffset, file_->NextRecordID());
    modified_ = false;
}

void TRecord::LoadImage(const uint8_t *fileBuffer)
{
    std::memcpy(Image(), fileBuffer, length_);
    if (file_->Encrypted())
        RecordCipherRun(Image(), length_);
    if (!IsDeleted())
        PutI32(Image() + kRecordLinkOffset, number_);
    modified_ = false;
}

void TRecord::StoreImage(uint8_t *fileBuffer)
{
    std::memcpy(fileBuffer, Image(), length_);
    if (file_->Encrypted())
        RecordCipherRun(fileBuffer, length_);
    modified_ = false;
}

bool TRecord::IsDeleted() const { return RecordIsDeleted(Image()); }

int32_t TRecord::FreeLink() const { return IsDeleted() ? RecordLink(Image()) : 0; }

void TRecord::SetDeleted()
{
    Image()[kRecordStatusOffset] = kRecordDeleted;
    modified_ = true;
}

void TRecord::SetFreeLink(int32_t link)
{
    PutI32(Image() + kRecordLinkOffset, link);
    modified_ = true;
}

int32_t TRecord::RecordID() const { return RecordId(Image()); }

void TRecord::SetRecordID(int32_t id)
{
    PutI32(Image() + kRecordIdOffset, id);
    modified_ = true;
}

void TRecord::CopyFrom(const TRecord &other)
{
    file_ = other.file_;
    modified_ = other.modified_;
    number_ = other.number_;
    SetImageLength(other.length_);
    std::memcpy(Image(), other.Image(), std::max<size_t>(length_, kRecordHeaderSize));
}

bool TRecord::SameImage(const uint8_t *buffer) const { return std::memcmp(Image(), buffer, length_) == 0; }

void TRecord::CopyFields(const uint8_t *buffer)
{
    if (length_ > kRecordHeaderSize)
        std::memcpy(Image() + kRecordHeaderSize, buffer + kRecordHeaderSize, length_ - kRecordHeaderSize);
    modified_ = true;
}

void TRecord::Reset()
{
    modified_ = false;
    pins_ = 0;
    number_ = 0;
    if (image_.Capacity() > 0)
        std::memset(Image(), 0, image_.Capacity());
    newer_ = nullptr;
    older_ = nullptr;
}

TRecordStack::TRecordStack(TDataFile *file) : file_(file) { items_.reserve(kReserved); }

std::unique_ptr<TRecord> TRecordStack::Take(uint16_t imageLength)
{
    std::unique_ptr<TRecord> r;
    if (items_.empty()) {
        r = std::make_unique<TRecord>(file_);
    } else {
        r = std::move(items_.back());
        items_.pop_back();
    }
    r->Reset();
    r->SetImageLength(imageLength);
    return r;
}

void TRecordStack::Give(std::unique_ptr<TRecord> record)
{
    if (record)
        items_.push_back(std::move(record));
}

void TRecordPin::Release()
{
    if (record_) {
        record_->File()->ReleaseRecord(record_);
        record_ = nullptr;
    }
}

} // namespace tabula
