#pragma once
// One open BLOB value of a cursor: the whole value in memory while the
// cursor works on it, and the operations that move it between memory and the
// block chain in the .BLB file.

#include <cstdint>
#include <vector>

#include "storage/BlobFile.h"
#include "storage/CursorLink.h"

namespace tabula {

enum class TBlobOpenMode : uint8_t { Read = 0, ReadWrite = 1, Write = 2 };

// Values are held in memory whole and addressed with 32-bit offsets.
inline constexpr int64_t kMaxBlobSize = 0x7FFFFFFF;

class TBlobBuffer {
public:
    TBlobBuffer(uint16_t fieldNumber, int32_t firstBlock, TBlobOpenMode mode, int32_t changeNumber,
                int32_t recordNumber)
        : fieldNumber_(fieldNumber), firstBlock_(firstBlock), mode_(mode), changeNumber_(changeNumber),
          recordNumber_(recordNumber)
    {}

    // Made anew for another value, keeping only the room of its bytes, so
    // that a walk reading one value per record allocates nothing.
    void Reuse(uint16_t fieldNumber, int32_t firstBlock, TBlobOpenMode mode, int32_t changeNumber, int32_t recordNumber)
    {
        fieldNumber_ = fieldNumber;
        firstBlock_ = firstBlock;
        mode_ = mode;
        changeNumber_ = changeNumber;
        recordNumber_ = recordNumber;
        modified_ = false;
        bytes_.clear();
    }

    uint16_t FieldNumber() const { return fieldNumber_; }
    int32_t FirstBlock() const { return firstBlock_; }
    TBlobOpenMode Mode() const { return mode_; }
    int32_t ChangeNumber() const { return changeNumber_; }
    void SetChangeNumber(int32_t c) { changeNumber_ = c; }
    int32_t RecordNumber() const { return recordNumber_; }
    bool Modified() const { return modified_; }
    void SetModified(bool v) { modified_ = v; }

    int32_t Size() const { return int32_t(bytes_.size()); }
    size_t Room() const { return bytes_.capacity(); }
    const uint8_t *Data() const { return bytes_.data(); }
    uint8_t *Data() { return bytes_.data(); }

    // Grows with zero bytes or cuts; a change of size marks the value
    // modified. A size outside 0..kMaxBlobSize is error 10029.
    void SetBlobSize(int64_t size);

    // Reads the chain into memory. The first block must carry this value's
    // change number (else 8708: someone else rewrote it); the blocks must add
    // up to the size the first block gives (else 8711); a chain that leaves
    // the file or comes back on itself is 8963. When the cursor reports on a
    // cache miss that the table changed, the load starts over.
    void LoadBlob(TBlobFile &file, TCursorLink *cursor);
    // Writes the value into its chain, reusing the old chain block by block
    // (so the first block keeps its offset), taking free or new blocks when it
    // grows and freeing what is left over when it shrinks. The change number
    // must already be the new one. Size must be above 0.
    void StoreBlob(TBlobFile &file);
    // Frees the chain; the value has no first block afterwards.
    void DeleteBlob(TBlobFile &file);

private:
    uint16_t fieldNumber_;
    int32_t firstBlock_;
    TBlobOpenMode mode_;
    int32_t changeNumber_;
    int32_t recordNumber_;
    bool modified_ = false;
    std::vector<uint8_t> bytes_;
};

} // namespace tabula
