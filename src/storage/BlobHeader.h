#pragma once
// The 512-byte header at the front of a .BLB file.
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//        0    4  change counter (int32): bumped in memory before each write;
//                another handle that reads a different value drops its blocks
//        4    4  reserved, 0
//        8    1  format version (uint8), must be 4
//        9    4  first free block offset (int32), head of the free chain; 0 = none
//       13    4  end offset (int32): where the next new block goes; equals the
//                file length when the file is consistent
//       17    1  header-modified mark (uint8): the in-memory "must be written"
//                flag; it lives in the image, so it reaches the disk as 1
//       18  494  reserved, 0
//
// Blocks follow at 512 + k * B for the table's block size B. When the table is
// encrypted the whole 512 bytes pass through the cipher as one run.

#include <array>
#include <cstdint>

#include "os/LittleEndian.h"

namespace tabula {

inline constexpr int32_t kBlobHeaderSize = 512;
inline constexpr uint8_t kBlobFileVersion = 4;

class TBlobHeader {
public:
    TBlobHeader() { bytes_.fill(0); }

    // The image of a freshly created file: version 4, no free blocks, end at
    // 512, and marked so that the first flush writes it.
    static TBlobHeader NewFile()
    {
        TBlobHeader h;
        h.SetVersion(kBlobFileVersion);
        h.SetEndOffset(kBlobHeaderSize);
        h.SetModified(true);
        return h;
    }

    const uint8_t *Bytes() const { return bytes_.data(); }
    uint8_t *Bytes() { return bytes_.data(); }

    int32_t ChangeCounter() const { return GetI32(&bytes_[0]); }
    void SetChangeCounter(int32_t v) { PutI32(&bytes_[0], v); }
    // Wraps like the 32-bit counter it is rather than overflowing.
    void BumpChangeCounter() { PutU32(&bytes_[0], GetU32(&bytes_[0]) + 1u); }

    uint8_t Version() const { return bytes_[8]; }
    void SetVersion(uint8_t v) { bytes_[8] = v; }

    int32_t FreeHead() const { return GetI32(&bytes_[9]); }
    void SetFreeHead(int32_t v) { PutI32(&bytes_[9], v); }

    int32_t EndOffset() const { return GetI32(&bytes_[13]); }
    void SetEndOffset(int32_t v) { PutI32(&bytes_[13], v); }

    bool Modified() const { return bytes_[17] != 0; }
    void SetModified(bool v) { bytes_[17] = v ? 1 : 0; }

private:
    std::array<uint8_t, kBlobHeaderSize> bytes_;
};

} // namespace tabula
