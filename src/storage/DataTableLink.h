#pragma once
// What the data file needs from the open table that owns it. The table lives
// in the engine layer above storage, so the data file sees it only through
// this interface; the table implements it (tests use a small double). A data
// file without a link behaves as a table that holds no locks, uses lazy change
// detection and has a primary key.

#include <string>

namespace tabula {

class TDataTableLink {
public:
    virtual ~TDataTableLink() = default;

    // The table's name, carried by the engine errors the data file raises.
    virtual std::string DataTableName() const = 0;
    // The table's write lock is held: the record cache must not write back
    // to an unjournaled file while a change is in progress (it grows
    // instead), and reads may come up short because this writer is
    // extending the file.
    virtual bool DataWriteLockHeld() const = 0;
    // The session checks for changes at every step itself, so a cache miss
    // need not ask the cursor.
    virtual bool StrictChangeDetection() const = 0;
    // The index file says the table has no primary key fields: records keep
    // their physical insertion order and deleted slots are never reused.
    virtual bool KeepsInsertionOrder() const = 0;
};

} // namespace tabula
