#pragma once
// What a table file asks of the cursor it is reading for. The data, index and
// BLOB files sit below the cursor, so they see it only through this interface;
// the cursor (engine layer) implements it.

#include <cstdint>

namespace tabula {

enum class TReadDirection : int8_t { Backward = -1, None = 0, Forward = 1 };

// How a read straight from a file's map for a cursor went: done; the cursor
// found the table changed and must restart; or not possible this way, so the
// caller reads through the cache instead.
enum class TDirectRead : uint8_t { Done, Restart, Unavailable };

class TCursorLink {
public:
    virtual ~TCursorLink() = default;

    // Called before a record, page or block is read from disk because it is
    // not cached (only when strict change detection is off). The cursor takes
    // its read lock, reloads the headers and, when another user changed the
    // table, re-establishes its position and returns true: the file must not
    // serve the read and answers "restart" to its caller instead.
    virtual bool CheckTableChanged() = 0;

    // How many records the cursor expects to visit next in the given
    // direction, starting with the one being read (at least 1). The data file
    // bounds it by its own read-ahead count.
    virtual uint32_t ReadAheadEstimate(TReadDirection direction) = 0;
};

} // namespace tabula
