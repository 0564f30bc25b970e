#pragma once
// Large pieces of the page cache for a file that grows by small writes.
//
// The system's page cache keeps a file in pieces (folios) as large as the
// writes that made them, up to 2 MB, and a walk over the file through a map
// pays a fault per piece and, inside a piece smaller than 2 MB, a page-table
// walk per 4 KB page. A file that grows by writes of some KB would be all
// small pieces. Once one write of zeros has made a whole 2 MB stretch past
// the file's end, the later small writes land in that one piece.

#include <cstdint>

namespace tabula {

class TFileHandler;

// Writes of this size, on multiples of it, give the page cache its largest
// pieces.
constexpr int64_t kLargePieceBytes = 2 * 1024 * 1024;

// Before a write that ends at end, past the file's length: zeros from that
// length to the next multiple of kLargePieceBytes at or past end. The file is
// then longer than what it holds; the caller knows where its bytes end and
// cuts the rest off. Nothing when the write lies within the file or far past
// its end. False when the disk refused the zeros (the file is cut back to
// its length, as far as the disk lets it).
bool GrowAhead(TFileHandler &file, int64_t end);

} // namespace tabula
