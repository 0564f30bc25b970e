/*
 * Checks the block chain behind each BLOB slot and, in a repair, cuts or empties what does not
 * hold together. CheckHeader comes first, since it brings the header in line with the file's
 * length and clears the map with one in-use flag per block. CheckSlot then follows one value's
 * chain at a time and marks each block it accepts, so a block reached a second time is known to be
 * taken. RebuildFreeChain runs last and frees whatever was left unmarked, including blocks cut off
 * by earlier repairs.
 */
#include "storage/BlobVerify.h"

#include <algorithm>

#include "os/LittleEndian.h"
#include "storage/Record.h"

namespace tabula {

namespace {
const char *const kInvalidOffset = "Invalid BLOB offset in BLOB file for physical record # ";
const char *const kInvalidBlockSize = "Invalid block size in BLOB file for physical record # ";
const char *const kInvalidPointer = "Invalid intra-block pointer in BLOB file for physical record # ";
const char *const kRecursivePointer = "Recursive intra-block pointer in BLOB file for physical record # ";
const char *const kSizeMismatch = "BLOB size mismatch in BLOB file for physical record # ";
} // namespace

TBlobVerifier::TBlobVerifier(TBlobFile &file, TBlobLog log, bool verifyOnly)
    : file_(file), log_(std::move(log)), verifyOnly_(verifyOnly)
{}

// The ending depends on the mode alone, so a finding reads like "... physical record # 12, error
// not fixed" in a verify run.
void TBlobVerifier::Log(const std::string &finding, int32_t recordNumber)
{
    if (log_)
        log_(finding + std::to_string(recordNumber) + ", " + (verifyOnly_ ? "error not fixed" : "error fixed"));
}

bool TBlobVerifier::InUse(int32_t offset) const
{
    // Inverse of offset = header + k * B: with a 512-byte header and B = 512, offset 1536 gives k
    // = 2. The division rounds down, so callers test the offset with ValidBlockOffset first.
    const size_t k = size_t((offset - kBlobHeaderSize) / file_.BlockSize());
    return k < inUse_.size() && inUse_[k];
}

void TBlobVerifier::MarkInUse(int32_t offset)
{
    const size_t k = size_t((offset - kBlobHeaderSize) / file_.BlockSize());
    if (k < inUse_.size())
        inUse_[k] = true;
}

void TBlobVerifier::CheckHeader()
{
    // Blocks still in the cache would be cut off by an end offset taken from
    // the file's length.
    file_.WriteModifiedBlocks();
    const int64_t b = file_.BlockSize();
    int64_t length = file_.FileSize();
    if (length > kBlobHeaderSize && (length - kBlobHeaderSize) % b != 0) {
        if (log_)
            log_(kBlobPartialBlockCut);
        // Rounds down to whole blocks: with B = 512 a length of 1300 leaves 788 bytes after the
        // header, one whole block, so the file is cut at 1024.
        length = kBlobHeaderSize + (length - kBlobHeaderSize) / b * b;
        TFileLockGuard guard(file_);
        file_.Seek(length, soFromBeginning);
        // Writing zero bytes at the sought position is what ends the file there.
        file_.Write(nullptr, 0);
    }
    length = std::clamp<int64_t>(length, kBlobHeaderSize, kMaxBlobFileOffset);
    // The clamp's upper limit need not fall on a block boundary, so the length is rounded once
    // more. A file shorter than its header ends up with no blocks.
    length = kBlobHeaderSize + (length - kBlobHeaderSize) / b * b;
    file_.DropCachedBlocks();
    TBlobHeader &h = file_.Header();
    h.SetVersion(kBlobFileVersion);
    h.SetFreeHead(0);
    h.SetEndOffset(int32_t(length));
    h.SetModified(true);
    inUse_.assign(size_t(file_.BlockCount()), false);
}

bool TBlobVerifier::CheckSlot(uint8_t *slot, int32_t recordNumber)
{
    // Keeps the map as long as the file's block count. Marks already made stay, and added blocks
    // start unmarked.
    if (inUse_.size() != size_t(file_.BlockCount()))
        inUse_.resize(size_t(file_.BlockCount()), false);
    uint8_t *value = slot + 1;
    const int32_t first = GetI32(value + kBlobSlotOffsetPart);
    const int32_t changeNumber = GetI32(value + kBlobSlotChangeNumberPart);
    if (first == 0)
        return false;

    // A first block already marked belongs to a slot checked earlier. That slot keeps the chain
    // and this one is treated as invalid.
    bool firstUsable = file_.ValidBlockOffset(first) && !InUse(first);
    TBlockPin head;
    if (firstUsable) {
        head = file_.GetBlock(nullptr, first, 1, true);
        firstUsable = head->ChangeNumber() == changeNumber;
    }
    if (!firstUsable) {
        Log(kInvalidOffset, recordNumber);
        if (verifyOnly_)
            return false;
        // The slot becomes an empty, null field. None of its blocks is marked here, so they are
        // freed later unless another slot's chain uses them.
        PutI32(value + kBlobSlotOffsetPart, 0);
        slot[0] = kFieldNull;
        return true;
    }

    const int32_t room = file_.DataPerBlock();
    const int64_t total = head->TotalSize();
    int64_t found = 0;
    MarkInUse(first);
    TBlockPin x = file_.GetBlock(nullptr, first, 1, false);
    for (;;) {
        // Every block but the last must be full: with B = 512 (494 data bytes) a total of 1000
        // expects 494, 494 and 12. A count above the block's room is taken as the room.
        const int64_t remaining = std::max<int64_t>(0, total - found);
        const int32_t expected = int32_t(std::min<int64_t>(room, remaining));
        const int32_t used = std::min<int32_t>(x->Used(), room);
        found += used;
        if (x->Used() != expected) {
            Log(kInvalidBlockSize, recordNumber);
            if (!verifyOnly_) {
                // The chain ends at the faulty block but keeps its data. If the second of those
                // blocks says 300, the value is cut to 494 + 300 = 794 bytes.
                x->SetUsed(uint16_t(used));
                x->SetNext(0);
            }
            break;
        }
        const int32_t next = x->Next();
        if (next == 0)
            break;
        const char *broken = nullptr;
        TBlockPin y;
        if (!file_.ValidBlockOffset(next)) {
            broken = kInvalidPointer;
        } else if (InUse(next)) {
            // Catches a chain that loops or runs into another value. As each step must reach an
            // unmarked block, the walk always ends.
            broken = kRecursivePointer;
        } else {
            // The total may already be reached while a next link remains, so the block count
            // passed is held at 1 or more.
            y = file_.GetBlock(nullptr, next, uint32_t(std::max(1, file_.BlocksFor(total - found))), true);
            if (y->ChangeNumber() != changeNumber)
                broken = kInvalidPointer;
        }
        if (broken) {
            Log(broken, recordNumber);
            if (!verifyOnly_)
                x->SetNext(0);
            break;
        }
        MarkInUse(next);
        x = std::move(y);
    }
    x.Release();
    // Also true after a cut above, so one fault can log two findings. The head was kept pinned for
    // this correction.
    if (found != total) {
        Log(kSizeMismatch, recordNumber);
        if (!verifyOnly_)
            head->SetTotalSize(int32_t(found));
    }
    // Repairs made from here on changed blocks only, so the record itself need not be written
    // back.
    return false;
}

void TBlobVerifier::RebuildFreeChain()
{
    if (verifyOnly_)
        return;
    file_.Header().SetFreeHead(0);
    file_.MarkHeaderModified();
    const int32_t b = file_.BlockSize();
    // Going from the last block down puts the lowest offset at the head of the chain. k stays one
    // above the block's index because an unsigned index could not pass below 0.
    for (size_t k = size_t(file_.BlockCount()); k > 0; --k) {
        if (k - 1 < inUse_.size() && inUse_[k - 1])
            continue;
        TBlockPin block = file_.GetBlock(nullptr, kBlobHeaderSize + int32_t(k - 1) * b, 1, false);
        file_.FreeBlock(*block);
    }
}

} // namespace tabula
