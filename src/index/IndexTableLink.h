#pragma once
// What the index file needs from the open table that owns it. The table lives
// in the engine layer above, so the index file sees it only through this
// interface; the table implements it (tests use a small double). An index
// file without a link behaves as one of a plain table outside any
// transaction, with lazy change detection.

#include <string>

namespace tabula {

class TIndexTableLink {
public:
    virtual ~TIndexTableLink() = default;

    // The table's name, carried by the engine errors the index file raises.
    virtual std::string IndexTableName() const = 0;
    // The table's transaction lock is held: pages changed now must not reach
    // the disk before the transaction ends, so a full page cache grows
    // instead of flushing.
    virtual bool TransactionActive() const = 0;
    // The session checks for changes at every step itself, so a cache miss
    // need not ask the cursor.
    virtual bool StrictChangeDetection() const = 0;
    // The header and pages pass through the table cipher.
    virtual bool IndexEncrypted() const = 0;
};

} // namespace tabula
