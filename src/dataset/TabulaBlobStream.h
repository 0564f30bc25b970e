#pragma once
// A stream over one BLOB field of the record in the dataset's current
// buffer. The cursor holds the value in memory while a stream works on it;
// the record buffer's slot then refers to that value instead of the file.
// A stream that changed the value leaves it open for the post (or the cancel)
// and marks the field modified; one that only read it lets it go.

#include <cstdint>

#include "dataaccess/DataTypes.h"
#include "dataaccess/Stream.h"

namespace platform {
class TField;
}

namespace tabula {

class TTabulaDataSet;

class TTabulaBlobStream : public platform::TStream {
public:
    TTabulaBlobStream(platform::TField &field, platform::TBlobStreamMode mode);
    // For a field of that dataset, which then need not be looked up.
    TTabulaBlobStream(TTabulaDataSet &dataSet, platform::TField &field, platform::TBlobStreamMode mode);
    ~TTabulaBlobStream() override;

    int64_t Read(void *buffer, int64_t count) override;
    int64_t Write(const void *buffer, int64_t count) override;
    int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
    // Cuts the value at size bytes.
    void SetSize(int64_t size) override;
    // Cuts the value at the current position.
    void Truncate() { SetSize(position_); }

private:
    int64_t BlobSize();

    TTabulaDataSet &dataSet_;
    platform::TField &field_;
    platform::TBlobStreamMode mode_;
    uint16_t fieldNo_ = 0;
    uint8_t *buffer_ = nullptr; // null: no record, an empty value
    bool opened_ = false;       // this stream opened the value and closes it
    bool modified_ = false;
    int64_t position_ = 0;
};

} // namespace tabula
