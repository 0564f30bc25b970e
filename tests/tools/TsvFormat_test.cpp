#include "tools/TsvFormat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tabula {
namespace {

using namespace std::string_literals;

std::string AllBytes()
{
    std::string s;
    for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

TEST(TsvFormat, EveryByteValueSurvivesARoundTrip)
{
    // One field per byte value, with neighbours so that an escape that eats
    // or leaks a byte shows, plus all bytes in one field and a NULL and an
    // empty field among them.
    TTsvFields fields;
    for (int b = 0; b < 256; ++b)
        fields.push_back("<"s + static_cast<char>(b) + ">");
    fields.push_back(AllBytes());
    fields.push_back(std::nullopt);
    fields.push_back(""s);
    fields.push_back("\\N"s);

    std::string line = FormatTsvLine(fields);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    for (unsigned char c : line)
        EXPECT_FALSE(c < 0x20 && c != '\t') << "raw control byte " << int(c) << " in the line";

    EXPECT_EQ(ParseTsvLine(line), fields);
}

TEST(TsvFormat, ParsesNullsEmptyFieldsAndEscapes)
{
    struct Case {
        std::string line;
        TTsvFields fields;
    };
    const std::vector<Case> cases = {
        {"", {""s}},
        {"\\N", {std::nullopt}},
        {"\\N\t", {std::nullopt, ""s}},
        {"\t\\N", {""s, std::nullopt}},
        {"a\t\tb", {"a"s, ""s, "b"s}},
        {"\\\\N", {"\\N"s}},
        {"\\\\\\t\\n\\r", {"\\\t\n\r"s}},
        {"\\x41\\x0a\\xfF\\x00", {"A\n\xff\0"s}},
        // Raw bytes other than tab and LF stand for themselves, a lone CR too.
        {"\xd0\x96\x01z\rq", {"\xd0\x96\x01z\rq"s}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseTsvLine(c.line), c.fields) << "line: " << FormatTsvLine(c.fields);
}

TEST(TsvFormat, WritesNullAndEmptyDistinctly)
{
    const TTsvFields fields = {std::nullopt, ""s, "\\N"s};
    EXPECT_EQ(FormatTsvLine(fields), "\\N\t\t\\\\N");
    EXPECT_EQ(EscapeTsvValue("a\tb\x7f"), "a\\tb\\x7F");
}

std::string EscapedByteByByte(const std::string &value)
{
    std::string expected;
    for (char c : value)
        expected += EscapeTsvValue(std::string(1, c));
    return expected;
}

TEST(TsvFormat, LongRunsAroundEveryByteAreEscapedAsOneByOne)
{
    // Runs of plain bytes are taken sixteen and thirty-two at a time, and a
    // value's last bytes from its last sixteen: each byte value at each place
    // of two such blocks and of the rest after them.
    for (int b = 0; b < 256; ++b) {
        for (size_t before = 0; before < 72; ++before) {
            const std::string value = std::string(before, 'q') + static_cast<char>(b) + std::string(71 - before, '~');
            ASSERT_EQ(EscapeTsvValue(value), EscapedByteByByte(value)) << "byte " << b << " after " << before;
        }
    }
    // Every length, with one or two bytes that are not plain ASCII anywhere,
    // so that a run starts after an escape inside the last sixteen bytes.
    const std::string odd = "\\\x1F\x7F\x80\xFF\t";
    for (size_t length = 1; length <= 72; ++length)
        for (size_t i = 0; i < length; ++i)
            for (size_t j = i; j < length; ++j) {
                std::string value(length, 'a');
                value[i] = odd[(i + length) % odd.size()];
                value[j] = odd[(j * 7 + i) % odd.size()];
                ASSERT_EQ(EscapeTsvValue(value), EscapedByteByByte(value))
                    << "length " << length << ", at " << i << " and " << j;
            }
}

TEST(TsvFormat, MalformedEscapesAreRefusedWithTheirColumn)
{
    struct Case {
        std::string line;
        std::size_t column;
        std::string inMessage;
    };
    const std::vector<Case> cases = {
        {"ok\t\\q", 2, "\"\\q\""},
        {"\\x4", 1, "\\x needs two hex digits"},
        {"a\t\\xZZ\tb", 2, "\"\\xZZ\""},
        {"\\x\x01", 1, "\"\\x\\x01\""}, // the bad byte is shown, not printed raw
        {"a\tb\t\\", 3, "backslash ends the field"},
        {"\\Nx", 1, "NULL only as the whole field"},
        {"x\\N", 1, "NULL only as the whole field"},
        {"a\t\\N\\N", 2, "NULL only as the whole field"},
    };
    for (const Case &c : cases) {
        try {
            ParseTsvLine(c.line);
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const ETsvError &e) {
            EXPECT_EQ(e.Column(), c.column) << c.line;
            std::string message = e.what();
            EXPECT_EQ(message.rfind("column " + std::to_string(c.column) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
        }
    }
}

TEST(TsvFormat, ErrorNamesTheFieldWhenNamesAreGiven)
{
    const std::vector<std::string> names = {"Word", "Description"};
    try {
        ParseTsvLine("word\t\\z", names);
        FAIL() << "accepted";
    } catch (const ETsvError &e) {
        EXPECT_STREQ(e.what(), "column 2 (Description): malformed escape \"\\z\"");
    }
    // A column beyond the names still gets its number.
    EXPECT_THROW(
        {
            try {
                ParseTsvLine("a\tb\t\\z", names);
            } catch (const ETsvError &e) {
                EXPECT_STREQ(e.what(), "column 3: malformed escape \"\\z\"");
                throw;
            }
        },
        ETsvError);
}

TEST(TsvFormat, FieldCountIsBounded)
{
    EXPECT_EQ(ParseTsvLine("a\tb\tc", {}, 3).size(), 3u);
    try {
        ParseTsvLine("a\tb\tc\td", {}, 3);
        FAIL() << "accepted";
    } catch (const ETsvError &e) {
        EXPECT_EQ(e.Column(), 4u);
    }
    EXPECT_THROW(ParseTsvLine(std::string(kMaxTsvFields, '\t')), ETsvError);
}

// ---------------------------------------------------------------------------
// The line reader, over memory and over a FILE (whose buffer refills are
// where a line split across chunks could go wrong).

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

class Source {
public:
    Source(const std::string &data, bool fromFile, std::size_t limit)
    {
        if (fromFile) {
            file_.reset(std::tmpfile());
            std::fwrite(data.data(), 1, data.size(), file_.get());
            std::rewind(file_.get());
            reader_ = std::make_unique<TTsvLineReader>(file_.get(), limit);
        } else {
            data_ = data;
            reader_ = std::make_unique<TTsvLineReader>(std::string_view(data_), limit);
        }
    }
    TTsvLineReader &Reader() { return *reader_; }

private:
    std::string data_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<TTsvLineReader> reader_;
};

// Reads everything; a skipped line shows as "<too long>".
std::vector<std::string> ReadAll(TTsvLineReader &reader, std::vector<std::uint64_t> *numbers = nullptr)
{
    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        TTsvLineReader::TStatus s = reader.Next(line);
        if (s == TTsvLineReader::TStatus::End)
            break;
        lines.push_back(s == TTsvLineReader::TStatus::TooLong ? "<too long>" : line);
        if (numbers)
            numbers->push_back(reader.LineNumber());
    }
    return lines;
}

class TsvLineReaderTest : public ::testing::TestWithParam<bool> {};

TEST_P(TsvLineReaderTest, SplitsLinesAndDropsLineEnds)
{
    struct Case {
        std::string data;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\n\r", {"a\rb", ""}}, // only a CR right before the line end is dropped
        {"x\0y\n"s, {"x\0y"s}},
    };
    for (const Case &c : cases) {
        Source src(c.data, GetParam(), 100);
        EXPECT_EQ(ReadAll(src.Reader()), c.lines) << FormatTsvLine(TTsvFields{c.data});
    }
}

TEST_P(TsvLineReaderTest, SkipsTooLongLinesAndKeepsCounting)
{
    // Long enough to span several refills of the file reader.
    const std::string big(200'000, 'x');
    const std::string exact(1000, 'y');
    Source src("first\n" + big + "\n" + exact + "\n" + big + "\nlast", GetParam(), 1000);
    std::vector<std::uint64_t> numbers;
    EXPECT_EQ(ReadAll(src.Reader(), &numbers),
              (std::vector<std::string>{"first", "<too long>", exact, "<too long>", "last"}));
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
}

TEST(TsvLineReader, GivesEachLineOfAPipeAsSoonAsItArrives)
{
    // put answers every line before the next one is written; a reader that
    // waited for a full buffer would leave the writer waiting for the answer.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::unique_ptr<std::FILE, FileCloser> in(fdopen(fds[0], "r"));
    std::promise<void> answered;
    std::future<void> answer = answered.get_future();
    bool waitedInVain = false;
    std::thread writer([&] {
        (void)!write(fds[1], "first\n", 6);
        waitedInVain = answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
        (void)!write(fds[1], "second\n", 7);
        close(fds[1]);
    });
    TTsvLineReader reader(in.get());
    std::string line;
    EXPECT_EQ(reader.Next(line), TTsvLineReader::TStatus::Line);
    EXPECT_EQ(line, "first");
    answered.set_value();
    EXPECT_EQ(reader.Next(line), TTsvLineReader::TStatus::Line);
    EXPECT_EQ(line, "second");
    EXPECT_EQ(reader.Next(line), TTsvLineReader::TStatus::End);
    writer.join();
    EXPECT_FALSE(waitedInVain);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndFile, TsvLineReaderTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "File" : "Memory"; });

} // namespace
} // namespace tabula
