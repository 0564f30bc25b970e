#pragma once
// Verify and repair of a .BLB file, run by the table's verify and repair
// together with the data file's checks. Findings go to the cursor's log as
// whole lines; "error fixed" lines mean the file (or the record's slot) was
// changed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/BlobFile.h"

namespace tabula {

using TBlobLog = std::function<void(const std::string &)>;

// The one finding a verify fixes as well: the partial block cut off the end.
inline constexpr const char *kBlobPartialBlockCut =
    "BLOB blocks not aligned on even block size boundaries, error fixed";

class TBlobVerifier {
public:
    // verifyOnly: report only; otherwise repair.
    TBlobVerifier(TBlobFile &file, TBlobLog log, bool verifyOnly);

    // Cuts a partial block off the end of the file, then sets the header
    // to version 4, no free blocks and the end at the file length (in a
    // verify run too: the free chain is rebuilt by the repair, and the end
    // offset must match the file for the chain checks).
    void CheckHeader();

    // Checks the chain of one BLOB slot of physical record r. slot points at
    // the field's null flag, followed by the 8 value bytes (first-block
    // offset, change number). Returns true when a repair changed the slot
    // (the caller writes the record back).
    bool CheckSlot(uint8_t *slot, int32_t recordNumber);

    // Repair only, and only after CheckSlot has seen every live BLOB slot of
    // the table: every block that no checked chain uses goes on a new free
    // chain, lowest offset first.
    void RebuildFreeChain();

private:
    void Log(const std::string &finding, int32_t recordNumber);
    bool InUse(int32_t offset) const;
    void MarkInUse(int32_t offset);

    TBlobFile &file_;
    TBlobLog log_;
    bool verifyOnly_;
    std::vector<bool> inUse_;
};

} // namespace tabula
