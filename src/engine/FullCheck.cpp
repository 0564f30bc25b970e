/*
 * Looks for damage by using a table the way a reader would and passes each problem to the finding
 * callback, changing nothing itself. CheckFreeChains works on a table the caller has open and
 * follows the lists of deleted records and free BLOB blocks. CheckReads opens the table itself,
 * exclusively, and reads it through cursors in record-number order and then in the order of its
 * indexes, BLOBs included, comparing each count with the one the table keeps. NotARegularFile
 * stands apart and only looks at a path.
 */
#include "engine/FullCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "engine/DataCursor.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "storage/BlobBuffer.h"
#include "storage/Record.h"

namespace tabula {

namespace {

constexpr int64_t kBlobReadChunk = 65536;

// Reads every record the cursor's order gives; returns how many.
int32_t ReadAll(TDataCursor &cursor, const std::string &order, const TFinding &finding)
{
    std::vector<uint8_t> record(cursor.RecordSize());
    std::vector<uint8_t> chunk(static_cast<size_t>(kBlobReadChunk));
    int32_t read = 0;
    cursor.First();
    for (;;) {
        const uint16_t status = cursor.GetNext(record.data());
        if (status == err::EndOfFile)
            break;
        // An error ends this order, as the cursor's position can't be relied on after it. The
        // caller still compares the partial count, so a second finding usually follows.
        if (status != 0) {
            finding("Reading " + order + " stops after " + std::to_string(read) + " records with error " +
                    std::to_string(status) + ", error not fixed");
            return read;
        }
        ++read;
        for (const TFieldDef &d : cursor.FieldDefs()) {
            if (!d.IsBlob())
                continue;
            const std::string where =
                "the " + d.Name + " of physical record # " + std::to_string(cursor.PhysicalRecordNumber());
            uint16_t s = cursor.OpenBlob(d.FieldNumber, record.data(), TBlobOpenMode::Read);
            int64_t size = 0;
            if (s == 0)
                s = cursor.BlobSize(d.FieldNumber, record.data(), size);
            // The last piece is shorter: 150000 bytes are read as 65536, 65536 and 18928. An empty
            // BLOB skips the loop, and any error ends it through s.
            for (int64_t at = 0; s == 0 && at < size; at += kBlobReadChunk) {
                int64_t got = 0;
                s = cursor.ReadBlob(d.FieldNumber, record.data(), at, std::min(kBlobReadChunk, size - at), chunk.data(),
                                    got);
                // A short read without an error status still counts as corruption, since the size
                // promised more bytes.
                if (s == 0 && got != std::min(kBlobReadChunk, size - at))
                    s = err::BlobCorrupt;
            }
            // The close runs even after a failed open or read, and its own status counts only when
            // nothing failed earlier, so the first error is the one reported. A bad BLOB doesn't
            // stop the reading of further fields and records.
            const uint16_t closed = cursor.CloseBlob(d.FieldNumber, record.data());
            if (s == 0)
                s = closed;
            if (s != 0)
                finding("Reading " + where + " fails with error " + std::to_string(s) + ", error not fixed");
        }
    }
    return read;
}

// A difference either way is reported: with 10 records counted, an order that gives 9 has lost one
// and an order that gives 11 repeats one.
void CheckOrder(TDataCursor &cursor, const std::string &order, const TFinding &finding)
{
    const int32_t counted = cursor.RecordCount();
    const int32_t read = ReadAll(cursor, order, finding);
    if (read != counted)
        finding("Reading " + order + " gives " + std::to_string(read) + " records, the table counts " +
                std::to_string(counted) + ", error not fixed");
}

} // namespace

std::string NotARegularFile(const std::string &path)
{
    struct stat st {};
    // A path that can't be examined, such as a missing file, is no problem here. stat follows
    // symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (S_ISREG(st.st_mode))
        return {};
    return path + " is not a regular file";
}

void CheckFreeChains(TDataTable &table, const std::string &tableName, const TFinding &finding)
{
    TDataFile &dat = table.DataFile();
    const int32_t records = dat.PhysicalRecordCount();
    const std::string deleted = "Chain of deleted records of table " + tableName;
    // Indexed by record number, which starts at 1, hence the extra element.
    std::vector<bool> onChain(size_t(std::max(records, 0)) + 1, false);
    for (int32_t at = dat.Header().FirstFreeRecord(); at != 0;) {
        if (at < 0 || at > records) {
            finding(deleted + " leads to physical record # " + std::to_string(at) +
                    ", outside the file, "
                    "error not fixed");
            break;
        }
        // Marking each visited record bounds the walk by the record count: a chain 5, 3, 5 is
        // reported on its second arrival at 5 instead of running forever.
        if (onChain[size_t(at)]) {
            finding(deleted + " comes back to physical record # " + std::to_string(at) + ", error not fixed");
            break;
        }
        onChain[size_t(at)] = true;
        TRecordPin pin(dat.GetRecord(nullptr, at, TReadDirection::Forward, false, false));
        if (!pin)
            break;
        // This must come before the link is followed, because an active record's link is its own
        // number and would show up as a loop.
        if (!pin->IsDeleted()) {
            finding(deleted + " holds the live physical record # " + std::to_string(at) + ", error not fixed");
            break;
        }
        at = RecordLink(pin->Image());
    }

    TBlobFile &blb = table.BlobFile();
    std::vector<const TFieldDef *> blobFields;
    // A field whose slot would reach past the record's end is left out, so the slot reads further
    // down stay inside the image.
    for (const TFieldDef &d : dat.FieldDefs())
        if (d.IsBlob() && size_t(d.Offset) + 1 + kBlobSlotValueSize <= dat.RecordLength())
            blobFields.push_back(&d);
    if (!blb.IsOpen() || blobFields.empty())
        return;
    const std::string free = "Chain of free BLOB blocks of table " + tableName;
    std::unordered_set<int32_t> freeBlocks;
    for (int32_t at = blb.Header().FreeHead(); at != 0;) {
        // The offset is tested before the block is fetched, as a damaged link can hold any number.
        if (!blb.ValidBlockOffset(at)) {
            finding(free + " leads to offset " + std::to_string(at) + ", outside the file, error not fixed");
            break;
        }
        if (!freeBlocks.insert(at).second) {
            finding(free + " comes back to offset " + std::to_string(at) + ", error not fixed");
            break;
        }
        at = blb.GetBlock(nullptr, at, 1, false)->Next();
    }
    // Without free blocks no record can be using one, so the pass over all records is spared.
    // After a broken chain, the blocks gathered up to the break are still checked.
    if (freeBlocks.empty())
        return;
    for (int32_t r = 1; r <= records; ++r) {
        TRecordPin pin(dat.GetRecord(nullptr, r, TReadDirection::Forward, true, false));
        if (!pin || pin->IsDeleted())
            continue;
        for (const TFieldDef *d : blobFields) {
            // The slot's offset part alone decides whether there is a BLOB to follow; 0 means
            // none.
            const int32_t first = GetI32(pin->Image() + d->Offset + 1 + kBlobSlotOffsetPart);
            if (first == 0)
                continue;
            std::vector<int32_t> chain;
            try {
                chain = blb.ChainOffsets(nullptr, first);
            } catch (const ETabulaEngineError &) {
                continue; // a broken chain is the BLOB checks' finding
            }
            if (std::any_of(chain.begin(), chain.end(), [&](int32_t b) { return freeBlocks.count(b) != 0; })) {
                finding("The " + d->Name + " of physical record # " + std::to_string(r) +
                        " uses a free BLOB block, error not fixed");
                // One finding per record is enough; its remaining BLOB fields are skipped.
                break;
            }
        }
    }
}

// The pass without indexes comes first, so damage in the records shows up apart from damage in an
// index. An engine error thrown anywhere ends both passes and becomes a single finding, so a
// failure in the first means the indexes are not read.
void CheckReads(TDataDirectory &directory, const std::string &tableName, bool inMemory, const TFinding &finding)
{
    try {
        TDataCursor byNumber(directory);
        byNumber.SetTableName(tableName);
        byNumber.SetExclusive(true);
        byNumber.SetInMemory(inMemory);
        byNumber.SetNoIndex(true);
        byNumber.Open();
        CheckOrder(byNumber, "in record-number order", finding);
        byNumber.Close(true);

        TDataCursor byIndex(directory);
        byIndex.SetTableName(tableName);
        byIndex.SetExclusive(true);
        byIndex.SetInMemory(inMemory);
        byIndex.Open();
        const TIndexFile &idx = byIndex.Table()->IndexFile();
        // Descriptor 0 is the primary index and the secondary ones run from 1 to SecondaryCount,
        // so the upper bound is inclusive.
        for (int s = 0; s <= idx.SecondaryCount(); ++s) {
            // A table may have no primary index, or one without fields, and then there is no such
            // order to read.
            if (s == 0 && (idx.Header().NoPrimaryIndex() || idx.Descriptor(0).FieldCount == 0))
                continue;
            const std::string name = s == 0 ? std::string() : idx.Descriptor(uint8_t(s)).Name;
            byIndex.SetIndexName(name);
            CheckOrder(byIndex, s == 0 ? "in primary index order" : "in the order of index " + name, finding);
        }
        byIndex.Close(true);
    } catch (const ETabulaEngineError &e) {
        finding("Reading table " + tableName + " fails: " + e.Message() + ", error not fixed");
    }
}

} // namespace tabula
