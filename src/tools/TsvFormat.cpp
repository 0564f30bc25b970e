#include "tools/TsvFormat.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabula {

namespace {

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char kHexDigits[] = "0123456789ABCDEF";

// The offending bytes as the user typed them, with anything unprintable shown
// as \xHH so that the message itself stays on one line.
std::string Printable(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c >= 0x7F) {
            out += "\\x";
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

[[noreturn]] void Fail(std::size_t column, std::span<const std::string> names, const std::string &what)
{
    std::string message = "column " + std::to_string(column);
    if (column <= names.size() && !names[column - 1].empty())
        message += " (" + names[column - 1] + ")";
    message += ": " + what;
    throw ETsvError(column, message);
}

TTsvField ParseField(std::string_view text, std::size_t column, std::span<const std::string> names)
{
    if (text == "\\N")
        return std::nullopt;
    std::string value;
    value.reserve(text.size());
    std::size_t i = 0;
    for (;;) {
        // The bytes up to the next escape stand for themselves.
        const std::size_t escape = text.find('\\', i);
        value.append(text.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
        if (escape == std::string_view::npos)
            break;
        i = escape;
        if (i + 1 >= text.size())
            Fail(column, names, "a backslash ends the field; write \\\\ for a backslash");
        char e = text[++i];
        switch (e) {
        case '\\':
            value += '\\';
            break;
        case 't':
            value += '\t';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 'x': {
            int hi = i + 1 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 1])) : -1;
            int lo = i + 2 < text.size() ? HexValue(static_cast<unsigned char>(text[i + 2])) : -1;
            if (hi < 0 || lo < 0)
                Fail(column, names,
                     "malformed escape \"" + Printable(text.substr(i - 1, 4)) + "\": \\x needs two hex digits");
            value += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        case 'N':
            Fail(column, names, "\\N stands for NULL only as the whole field");
        default:
            Fail(column, names, "malformed escape \"" + Printable(text.substr(i - 1, 2)) + "\"");
        }
        ++i;
    }
    return value;
}

} // namespace

TTsvFields ParseTsvLine(std::string_view line, std::span<const std::string> columnNames, std::size_t maxFields)
{
    TTsvFields fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        std::string_view text = line.substr(start, tab == std::string_view::npos ? line.size() - start : tab - start);
        if (fields.size() == maxFields)
            Fail(fields.size() + 1, columnNames, "more than " + std::to_string(maxFields) + " fields on the line");
        fields.push_back(ParseField(text, fields.size() + 1, columnNames));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    return fields;
}

namespace {

TTsvByteTable MakeEscapes()
{
    TTsvByteTable table;
    auto set = [&](int b, std::string_view text) {
        text.copy(table.Bytes[b].Text, text.size());
        table.Bytes[b].Size = static_cast<std::uint8_t>(text.size());
    };
    for (int b = 0; b < 0x20; ++b)
        set(b, std::string{'\\', 'x', kHexDigits[b >> 4], kHexDigits[b & 0x0F]});
    set(0x7F, "\\x7F");
    set('\\', "\\\\");
    set('\t', "\\t");
    set('\n', "\\n");
    set('\r', "\\r");
    table.FindPlainAscii();
    return table;
}

#if defined(__SSE2__)

// A bit for each of the sixteen bytes at p that is not printable ASCII or is
// the backslash.
inline unsigned NotPlainAscii(const char *p)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // 0x20..0x7E move to the bottom of the signed range, -128..-34; every
    // other byte lands above it.
    const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(0x60));
    const __m128i bad =
        _mm_or_si128(_mm_cmpgt_epi8(shifted, _mm_set1_epi8(-34)), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(bad));
}

// The first byte from p on that is not plain ASCII, or end; thirty-two
// bytes at a time. A short value's last few bytes are left to the caller
// to look at one by one.
const char *SkipPlainAscii(const char *begin, const char *p, const char *end)
{
    while (end - p >= 32) {
        const unsigned low = NotPlainAscii(p);
        const unsigned high = NotPlainAscii(p + 16);
        if ((low | high) != 0)
            return p + __builtin_ctz(low | (high << 16));
        p += 32;
    }
    if (end - p >= 16) {
        if (const unsigned bad = NotPlainAscii(p))
            return p + __builtin_ctz(bad);
        p += 16;
    }
    // The rest from the last sixteen bytes of the value, those before p
    // already looked at.
    const auto left = static_cast<int>(end - p);
    if (left == 0 || end - begin < 16)
        return p;
    const unsigned bad = NotPlainAscii(end - 16) >> (16 - left);
    return bad != 0 ? p + __builtin_ctz(bad) : end;
}

#else

// Sixteen bytes at a time, in the vector types gcc and clang share.
using TSixteenBytes = std::uint8_t __attribute__((vector_size(16)));

// Whether the sixteen bytes at p are all printable ASCII other than the
// backslash.
bool AllPlainAscii(const char *p)
{
    TSixteenBytes x;
    std::memcpy(&x, p, sizeof x);
    // Below 0x20 wraps round past 0x5E, as do 0x7F and up.
    const auto bad = ((x - 0x20) > 0x5E) | (x == '\\');
    std::uint64_t lanes[2];
    static_assert(sizeof bad == sizeof lanes);
    std::memcpy(lanes, &bad, sizeof lanes);
    return (lanes[0] | lanes[1]) == 0;
}

const char *SkipPlainAscii(const char *, const char *p, const char *end)
{
    while (end - p >= 16 && AllPlainAscii(p))
        p += 16;
    return p;
}

#endif

} // namespace

void TTsvByteTable::FindPlainAscii()
{
    PlainAscii = true;
    for (int b = 0x20; b < 0x7F; ++b)
        if (b != '\\' && Bytes[b].Size != 0)
            PlainAscii = false;
}

const TTsvByteTable &TsvEscapes()
{
    static const TTsvByteTable table = MakeEscapes();
    return table;
}

void AppendTsvBytes(std::string &out, std::string_view value, const TTsvByteTable &table)
{
    const char *p = value.data();
    const char *const end = p + value.size();
    while (p < end) {
        const char *run = p;
        if (table.PlainAscii)
            p = SkipPlainAscii(value.data(), p, end);
        while (p < end && table.Bytes[static_cast<unsigned char>(*p)].Size == 0)
            ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        const TTsvByteText &text = table.Bytes[static_cast<unsigned char>(*p++)];
        out.append(text.Text, text.Size);
    }
}

void AppendTsvValue(std::string &out, std::string_view value) { AppendTsvBytes(out, value, TsvEscapes()); }

std::string EscapeTsvValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    AppendTsvValue(out, value);
    return out;
}

std::string FormatTsvLine(std::span<const TTsvField> fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        if (fields[i])
            AppendTsvValue(line, *fields[i]);
        else
            line += "\\N";
    }
    return line;
}

// ---------------------------------------------------------------------------

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

TTsvLineReader::TTsvLineReader(std::FILE *in, std::size_t maxLineBytes)
    : in_(in), buffer_(kReadChunk), maxLineBytes_(maxLineBytes)
{}

TTsvLineReader::TTsvLineReader(std::string_view data, std::size_t maxLineBytes)
    : data_(data), maxLineBytes_(maxLineBytes)
{}

bool TTsvLineReader::Fill()
{
    if (eof_)
        return false;
    if (!in_) {
        eof_ = true;
        return false;
    }
    // read(2), not fread: fread waits for a whole buffer, and `put` must
    // answer each line as soon as it arrives on a pipe.
    for (;;) {
        ssize_t got = ::read(fileno(in_), buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
        if (got == 0) {
            eof_ = true;
            return false;
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
    }
}

TTsvLineReader::TStatus TTsvLineReader::Next(std::string &line)
{
    line.clear();
    bool tooLong = false;
    bool sawAny = false;
    std::size_t length = 0;

    auto take = [&](const char *bytes, std::size_t count) {
        sawAny = true;
        length += count;
        if (tooLong)
            return;
        if (length > maxLineBytes_) {
            tooLong = true;
            line.clear();
            return;
        }
        line.append(bytes, count);
    };

    if (!in_) {
        // The whole input is in memory: no copying through a buffer.
        if (pos_ >= data_.size())
            return TStatus::End;
        const char *base = data_.data() + pos_;
        std::size_t left = data_.size() - pos_;
        const void *nl = std::memchr(base, '\n', left);
        std::size_t count = nl ? static_cast<const char *>(nl) - base : left;
        take(base, count);
        pos_ += nl ? count + 1 : count;
    } else {
        for (;;) {
            if (pos_ == end_ && !Fill())
                break;
            const char *base = buffer_.data() + pos_;
            std::size_t left = end_ - pos_;
            const void *nl = std::memchr(base, '\n', left);
            if (nl) {
                std::size_t count = static_cast<const char *>(nl) - base;
                take(base, count);
                sawAny = true;
                pos_ += count + 1;
                break;
            }
            take(base, left);
            pos_ = end_;
        }
        if (!sawAny)
            return TStatus::End;
    }

    ++lineNumber_;
    if (tooLong) {
        line.clear();
        return TStatus::TooLong;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return TStatus::Line;
}

} // namespace tabula
