#pragma once
// Writes that are in the journal's log but not yet in place: for each stretch
// of the file, where its bytes lie in the log. The bytes themselves stay in
// the log (and the system's page cache), so a long run of commits costs no
// memory but this map; reads take them from the log through a callback.
//
// The same picture as TWriteOverlay, with log positions for bytes:
//
//   disk:     [.............. disk bytes ..............)
//   cut:                          ^ everything from here on is gone
//   extents:      [ab]      [cdef]           [gh]        -> log offsets
//   size:     [....................................... logical end)

#include <cstdint>
#include <functional>
#include <map>

namespace tabula {

class TLoggedWrites {
public:
    using TRead = std::function<int64_t(int64_t offset, void *buffer, int64_t count)>;
    struct TExtent {
        int64_t Length = 0;
        int64_t LogOffset = 0;
    };

    bool Touched() const { return touched_; }
    void Touch(int64_t diskSize);
    // length bytes at offset, whose new content lies in the log at logOffset.
    void Write(int64_t offset, int64_t length, int64_t logOffset);
    void Cut(int64_t length);
    int64_t Size() const { return size_; }
    int64_t DiskSize() const { return diskSize_; }
    bool HasCut() const { return cut_ < diskSize_; }
    int64_t CutPoint() const { return cut_; }
    // Some extent holds a byte of [offset, offset + length).
    bool Overlaps(int64_t offset, int64_t length) const;
    // Disjoint, keyed by their first byte in the file.
    const std::map<int64_t, TExtent> &Extents() const { return extents_; }
    // As TWriteOverlay::Read, the extents' bytes read from the log.
    int64_t Read(int64_t offset, void *buffer, int64_t count, const TRead &disk, const TRead &log) const;
    void Clear();

private:
    bool touched_ = false;
    int64_t diskSize_ = 0;
    int64_t cut_ = INT64_MAX;
    int64_t size_ = 0;
    std::map<int64_t, TExtent> extents_;
};

} // namespace tabula
