/*
 * Builds size, read-all and copy for any stream out of its virtual Read, Write and Seek, and
 * implements those for a growing buffer in memory. Reading and writing share one position, so data
 * just written must be sought back to before it can be read. Size restores the position it found,
 * while ReadAll leaves the stream where reading stopped.
 */
#include "dataaccess/Stream.h"

#include <algorithm>
#include <cstring>

namespace platform {

int64_t TStream::Size()
{
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

std::string TStream::ReadAll()
{
    Seek(0, soBeginning);
    std::string out;
    char chunk[8192];
    for (;;) {
        const int64_t n = Read(chunk, sizeof chunk);
        if (n <= 0)
            break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

int64_t TStream::CopyFrom(TStream &source, int64_t count)
{
    if (count == 0) {
        source.Seek(0, soBeginning);
        // Size() returns the source to where it was, here 0, so the copy still starts at the first
        // byte.
        count = source.Size();
    }
    int64_t done = 0;
    char chunk[8192];
    while (done < count) {
        const int64_t want = std::min<int64_t>(count - done, sizeof chunk);
        const int64_t got = source.Read(chunk, want);
        if (got <= 0)
            break;
        Write(chunk, got);
        done += got;
    }
    return done;
}

int64_t TMemoryStream::Read(void *buffer, int64_t count)
{
    if (count <= 0 || pos_ >= static_cast<int64_t>(data_.size()))
        return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void *buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    const size_t end = static_cast<size_t>(pos_ + count);
    // A position past the end leaves a gap that resize fills with zeros: with 3 bytes and position
    // 5, writing 2 gives 7 bytes, of which 3 and 4 are zero.
    if (end > data_.size())
        data_.resize(end);
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : static_cast<int64_t>(data_.size());
    // Only the lower bound is enforced. Past the end, Read returns 0 and Write extends the data.
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

void TMemoryStream::SetSize(int64_t size)
{
    data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
    pos_ = std::min<int64_t>(pos_, static_cast<int64_t>(data_.size()));
}

} // namespace platform
