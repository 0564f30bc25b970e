#pragma once
// The line format `tabula` reads and writes for import, export, put, get and
// delete --from: one record per line, fields separated by one tab.
//
//   line    := field ( TAB field )*  [ CR ] LF
//   field   := "\N"                        NULL (only as the whole field)
//            | ( raw-byte | escape )*      a value, possibly empty
//   escape  := "\\" | "\t" | "\n" | "\r" | "\xHH"   (H = hex digit, any case)
//   raw-byte:= any byte except TAB, LF and "\"
//
// Strings travel as UTF-8, BLOB and bytes fields as their raw bytes; both use
// the same escapes, so any byte string survives a round trip. The writer
// escapes every control byte (below 0x20, and 0x7F) so that exported BLOBs
// do not drive the terminal; the reader takes any other byte as it stands.
// A raw CR just before the LF is taken for a CRLF line end, never for data:
// the writer always escapes CR.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabula {

// One field of a line: a value, or NULL (std::nullopt).
using TTsvField = std::optional<std::string>;
using TTsvFields = std::vector<TTsvField>;

// Tables hold at most 1024 fields; a line with more cannot be meant for one.
inline constexpr std::size_t kMaxTsvFields = 1024;
// Large enough for a long description or picture escaped four bytes a byte.
inline constexpr std::size_t kMaxTsvLineBytes = std::size_t{64} << 20;

// A line that does not follow the format. Column is 1-based; the message
// names it (and the field, when the caller gave field names).
class ETsvError : public std::runtime_error {
public:
    ETsvError(std::size_t column, const std::string &message) : std::runtime_error(message), column_(column) {}
    std::size_t Column() const { return column_; }

private:
    std::size_t column_;
};

// Splits one line (without its line end) into fields. columnNames, when
// given, name the columns in error messages. Throws ETsvError.
TTsvFields ParseTsvLine(std::string_view line, std::span<const std::string> columnNames = {},
                        std::size_t maxFields = kMaxTsvFields);

// The escaped form of one value (not NULL).
std::string EscapeTsvValue(std::string_view value);
void AppendTsvValue(std::string &out, std::string_view value);

// What one byte of a value becomes on the line: Size 0 for a byte that
// stands for itself, else the Size bytes of Text. A table of these lets a
// caller fold a conversion of the bytes into their escaping.
struct TTsvByteText {
    char Text[7];
    std::uint8_t Size;
};
struct TTsvByteTable {
    std::array<TTsvByteText, 256> Bytes{};
    // Every printable ASCII byte but the backslash stands for itself: runs of
    // them are then found sixteen bytes at a time. Set by FindPlainAscii.
    bool PlainAscii = false;
    void FindPlainAscii();
};
// The escapes of raw bytes, as AppendTsvValue writes them.
const TTsvByteTable &TsvEscapes();
// Appends each byte of value as the table says, runs of bytes that stand for
// themselves in one piece.
void AppendTsvBytes(std::string &out, std::string_view value, const TTsvByteTable &table);

// Joins fields into one line, without the line end.
std::string FormatTsvLine(std::span<const TTsvField> fields);

// Splits a byte stream into lines, one at a time, so that a file of any size
// is read in bounded memory. A line longer than the limit is skipped whole
// and reported as TooLong; the reader then goes on with the next line.
class TTsvLineReader {
public:
    enum class TStatus { Line, TooLong, End };

    // Reads the stream's descriptor directly, so nothing else may read from
    // the stream meanwhile.
    explicit TTsvLineReader(std::FILE *in, std::size_t maxLineBytes = kMaxTsvLineBytes);
    explicit TTsvLineReader(std::string_view data, std::size_t maxLineBytes = kMaxTsvLineBytes);

    TTsvLineReader(const TTsvLineReader &) = delete;
    TTsvLineReader &operator=(const TTsvLineReader &) = delete;

    // Fills line with the next line, line end removed. Throws
    // std::runtime_error when the stream reports a read error.
    TStatus Next(std::string &line);
    // 1-based number of the line Next returned last (0 before the first).
    std::uint64_t LineNumber() const { return lineNumber_; }

private:
    bool Fill();

    std::FILE *in_ = nullptr;
    std::string_view data_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    std::size_t maxLineBytes_;
    std::uint64_t lineNumber_ = 0;
};

} // namespace tabula
