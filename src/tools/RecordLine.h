#pragma once
// The line of the current record, written straight into the caller's
// buffer: the same bytes as FormatTsvLine over FieldToText of each field,
// but a string or BLOB value is read where the dataset shows it, not
// copied, and the code page's conversion to UTF-8 is folded into the
// escaping, one table look-up a byte. An export writes every record so.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/TsvFormat.h"

namespace platform {
class TField;
}

namespace tabula {

class TRecordLineWriter {
public:
    TRecordLineWriter() = default;
    // fields are the line's fields in order (LineFields).
    TRecordLineWriter(const std::vector<platform::TField *> &fields, uint16_t codePage);

    // Appends the line of the current record with its LF.
    void Append(std::string &out) const;

private:
    enum class TKind : std::uint8_t { String, Memo, Blob, Other };
    struct TColumn {
        const platform::TField *Field;
        TKind Kind;
    };

    std::vector<TColumn> columns_;
    uint16_t codePage_ = 0;
    // A byte of the code page as it stands on the line: its character in
    // UTF-8, escaped, or \\xHH for a byte with no character.
    TTsvByteTable text_{};
};

} // namespace tabula
