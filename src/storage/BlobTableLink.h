#pragma once
// What the BLOB file needs from the open table that owns it. The table lives
// in the engine layer above storage, so the BLOB file sees it only through
// this interface; the table implements it (tests use a small double).

#include <cstdint>
#include <string>

namespace tabula {

class TBlobTableLink {
public:
    virtual ~TBlobTableLink() = default;

    // The table's name, carried by the engine errors the BLOB file raises.
    virtual std::string BlobTableName() const = 0;
    // The table's write lock is held: reads may come up short (the file is
    // being extended by this writer), and the block cache must not write
    // back to an unjournaled file in the middle of a change.
    virtual bool BlobWriteLockHeld() const = 0;
    // The session checks for changes at every step itself, so a cache miss
    // need not ask the cursor.
    virtual bool StrictChangeDetection() const = 0;
    // Blocks and the header pass through the table cipher.
    virtual bool BlobEncrypted() const = 0;
    // The data file's next BLOB change number (marks its header modified).
    virtual int32_t NextBlobChangeNumber() = 0;
};

} // namespace tabula
