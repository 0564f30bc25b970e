#pragma once
// What a file will hold once the pending writes reach it: the bytes on disk
// with the writes made since the last commit laid over them.
//
// The overlay never touches the disk itself. It is told the file's size on
// disk when it is first touched, and reads take the disk's bytes through a
// callback, so the same code serves the journal's view of any file.
//
//   disk:     [.............. disk bytes ..............)
//   cut:                          ^ everything from here on is gone
//   regions:      [ab]      [cdef]           [gh]
//   size:     [....................................... logical end)
//
// Bytes past the cut that no region covers read as zeros, as they would in a
// file cut and then grown again.

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace tabula {

class TWriteOverlay {
public:
    // Reads count bytes of the disk file at offset into buffer; returns how
    // many it got (a short count only at the end of the file).
    using TDiskRead = std::function<int64_t(int64_t offset, void *buffer, int64_t count)>;

    bool Touched() const { return touched_; }
    // Must be called before the first Write or Cut with the file's size on disk.
    void Touch(int64_t diskSize);
    void Write(int64_t offset, const void *data, int64_t count);
    // The file ends at length from now on.
    void Cut(int64_t length);
    // The file's length as it will be.
    int64_t Size() const { return size_; }
    // Fills count bytes at offset as the file will hold them; returns how
    // many lie before the logical end.
    int64_t Read(int64_t offset, void *buffer, int64_t count, const TDiskRead &disk) const;
    // Bytes held by the regions, to bound the memory a long run of changes takes.
    int64_t PendingBytes() const { return pendingBytes_; }
    void Clear();
    // Hands every region that starts at from or later to write, in file
    // order, and forgets it: the file itself holds those bytes from then on,
    // and reads find them there. Only for an overlay without a cut.
    using TSpillWrite = std::function<void(int64_t offset, const uint8_t *bytes, int64_t count)>;
    void Spill(int64_t from, const TSpillWrite &write);
    // The disk's bytes from size on are gone (spilled ones cut off again).
    void ForgetDiskPast(int64_t size) { diskSize_ = std::min(diskSize_, size); }

    // What a commit records and applies, in this order.
    int64_t DiskSize() const { return diskSize_; }
    bool HasCut() const { return cut_ < diskSize_; }
    int64_t CutPoint() const { return cut_; }
    const std::map<int64_t, std::vector<uint8_t>> &Regions() const { return regions_; }

private:
    bool touched_ = false;
    int64_t diskSize_ = 0;
    int64_t cut_ = INT64_MAX;
    int64_t size_ = 0;
    int64_t pendingBytes_ = 0;
    // Disjoint, keyed by their first byte.
    std::map<int64_t, std::vector<uint8_t>> regions_;
};

} // namespace tabula
