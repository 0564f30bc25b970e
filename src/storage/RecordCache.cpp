/*
 * Moves record images between file buffers and memory and edits their header bytes in place. The
 * image length has to be set first, since loading, storing and comparing span exactly that many
 * bytes. LoadImage leaves the record clean, the setters for status, link and ID mark it modified,
 * and StoreImage changes neither state nor image.
 */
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
    TABULA_CACHE_CHECK(Place() != TPlace::Cached || number == number_);
    number_ = number;
    // A deleted record keeps its free-chain link in these bytes, and writing the number over it
    // would break the chain.
    if (!IsDeleted())
        PutI32(Image() + kRecordLinkOffset, number);
}

void TRecord::ClearImage(bool newRecordId)
{
    std::memset(Image(), 0, std::max<size_t>(length_, kRecordHeaderSize));
    PutI32(Image() + kRecordLinkOffset, number_);
    if (newRecordId)
        PutI32(Image() + kRecordIdOffset, file_->NextRecordID());
}

void TRecord::LoadImage(const uint8_t *fileBuffer)
{
    std::memcpy(Image(), fileBuffer, length_);
    if (file_->Encrypted())
        RecordCipherRun(Image(), length_);
    // The status byte can be tested only now that the image is plain.
    if (!IsDeleted())
        PutI32(Image() + kRecordLinkOffset, number_);
    MarkLoaded();
}

void TRecord::StoreImage(uint8_t *fileBuffer) const
{
    std::memcpy(fileBuffer, Image(), length_);
    if (file_->Encrypted())
        RecordCipherRun(fileBuffer, length_);
}

bool TRecord::IsDeleted() const { return RecordIsDeleted(Image()); }

int32_t TRecord::FreeLink() const { return IsDeleted() ? RecordLink(Image()) : 0; }

void TRecord::SetDeleted()
{
    Image()[kRecordStatusOffset] = kRecordDeleted;
    MarkModified();
}

void TRecord::SetFreeLink(int32_t link)
{
    PutI32(Image() + kRecordLinkOffset, link);
    MarkModified();
}

int32_t TRecord::RecordID() const { return RecordId(Image()); }

void TRecord::SetRecordID(int32_t id)
{
    PutI32(Image() + kRecordIdOffset, id);
    MarkModified();
}

void TRecord::CopyFrom(const TRecord &other)
{
    file_ = other.file_;
    CopyModified(other);
    number_ = other.number_;
    SetImageLength(other.length_);
    std::memcpy(Image(), other.Image(), std::max<size_t>(length_, kRecordHeaderSize));
}

bool TRecord::SameImage(const uint8_t *buffer) const { return std::memcmp(Image(), buffer, length_) == 0; }

void TRecord::CopyFields(const uint8_t *buffer)
{
    // Lengths up to 9 hold no fields; for a length of 5 the unsigned subtraction 5 - 9 would wrap
    // to a huge count.
    if (length_ > kRecordHeaderSize)
        std::memcpy(Image() + kRecordHeaderSize, buffer + kRecordHeaderSize, length_ - kRecordHeaderSize);
    MarkModified();
}

void TRecord::Reset(uint16_t imageLength)
{
    TABULA_CACHE_CHECK(Place() != TPlace::Cached);
    number_ = 0;
    // The whole capacity is cleared, not just the old length, so that a longer length set later
    // shows no bytes of an earlier record.
    if (image_.Capacity() > 0)
        std::memset(Image(), 0, image_.Capacity());
    SetImageLength(imageLength);
}

void TRecordPin::Release()
{
    if (record_) {
        record_->File()->ReleaseRecord(record_);
        // Cleared so that the destructor, running after an explicit release, does not release the
        // record twice.
        record_ = nullptr;
    }
}

} // namespace tabula
