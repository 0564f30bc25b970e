// `tabula verify` and `tabula repair` as the user runs them, on a table of a
// few hundred words with descriptions, damaged one way per row: a verify
// that says "sound" is never wrong and never writes; a repair either makes
// the table sound with every intact word and description as it was, or, when
// the header cannot be trusted, refuses and leaves every byte alone; and a
// repair killed at any moment leaves the damaged table or the repaired one.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "os/LittleEndian.h"
#include "tools/ToolProcess.h"
#include "tools/TsvFormat.h"

namespace tabula {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::RunToolProcess;

constexpr int kWords = 300;
constexpr int64_t kFieldDefs = 127;
constexpr int64_t kFieldDefSize = 768;
constexpr int64_t kIndexPage = 4096;

std::string Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Patch(const std::string &path, int64_t offset, const std::string &bytes)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f) << path;
    f.seekp(offset);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(f) << path;
}

std::string Word(int i) { return "w" + std::to_string(10000 + i); }

// Lengths from a few bytes to several 512-byte blocks.
std::string DescriptionOf(int i)
{
    std::string d = "{\\rtf1\\ansi " + Word(i) + " ";
    const size_t length = 20 + size_t(i * 37 % 1700);
    for (size_t k = 0; d.size() < length; ++k)
        d += char('a' + (k * 7 + size_t(i)) % 26);
    return d + "}";
}

// word -> description ("" for none), from `tabula export`.
std::map<std::string, std::string> Export(const std::string &dir, int *status = nullptr)
{
    test::ToolResult r = RunToolProcess({"export", dir, "Dict"}, {}, seconds(120));
    if (status)
        *status = r.status;
    std::map<std::string, std::string> rows;
    TTsvLineReader reader(r.out);
    std::string line;
    while (reader.Next(line) == TTsvLineReader::TStatus::Line) {
        TTsvFields f = ParseTsvLine(line);
        if (f.size() == 2 && f[0])
            rows[*f[0]] = f[1].value_or("");
    }
    return rows;
}

int Tool(const std::vector<std::string> &args, std::string *out = nullptr)
{
    const std::string errFile = args[1] + "/../tool-errors.txt";
    fs::remove(errFile);
    test::ToolResult r = RunToolProcess(args, {}, seconds(120), errFile);
    if (out)
        *out = r.out + Bytes(errFile);
    return r.status;
}

// Where things are in the files, read from them.
struct TLayout {
    int64_t RecordLength = 0;
    int64_t DataStart = 0;
    int64_t BlobSlot = 0; // offset of the Description slot in a record
    // Per physical record (1-based): the blocks its description's chain uses.
    std::vector<std::set<int32_t>> Chains;
    std::vector<std::string> WordOf; // per physical record (1-based)
    std::vector<int32_t> First;      // per physical record: the chain's first block

    int64_t Record(int r) const { return DataStart + (r - 1) * RecordLength; }
    // Records whose description uses a block in [from, to).
    std::set<std::string> UsingBlocks(int64_t from, int64_t to) const
    {
        std::set<std::string> words;
        for (size_t r = 1; r < Chains.size(); ++r)
            for (int32_t b : Chains[r])
                if (b + 512 > from && b < to)
                    words.insert(WordOf[r]);
        return words;
    }
};

// One table made once and copied per row.
class RepairProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        base_ = new TempDir;
        const std::string dir = base_->Path() + "/base";
        fs::create_directory(dir);
        ASSERT_EQ(
            RunToolProcess({"create", dir, "Dict", "Word:string:50:required", "Description:blob", "--primary", "Word"})
                .status,
            0)
            << "cannot run " << test::TabulaBinary();
        std::string input;
        // Out of order, so the records' physical order is not the key order.
        for (int k = 0; k < kWords; ++k) {
            const int i = (k * 7) % kWords;
            input += Word(i) + "\t" + EscapeTsvValue(DescriptionOf(i)) + "\n";
        }
        const std::string errors = base_->Path() + "/import-errors.txt";
        ASSERT_EQ(RunToolProcess({"import", dir, "Dict", "-"}, input, seconds(120), errors).status, 0) << Bytes(errors);
        ReadLayout(dir);
    }
    static void TearDownTestSuite()
    {
        delete base_;
        base_ = nullptr;
    }

    static void ReadLayout(const std::string &dir)
    {
        const std::string dat = Bytes(dir + "/Dict.DAT");
        const std::string blb = Bytes(dir + "/Dict.BLB");
        const auto *d = reinterpret_cast<const uint8_t *>(dat.data());
        const auto *b = reinterpret_cast<const uint8_t *>(blb.data());
        layout_.RecordLength = GetU16(d + 21);
        const int fields = GetU16(d + 23);
        layout_.DataStart = kFieldDefs + fields * kFieldDefSize;
        layout_.BlobSlot = GetU16(d + kFieldDefs + kFieldDefSize + 90);
        const int64_t records = (int64_t(dat.size()) - layout_.DataStart) / layout_.RecordLength;
        layout_.Chains.assign(size_t(records) + 1, {});
        layout_.WordOf.assign(size_t(records) + 1, {});
        layout_.First.assign(size_t(records) + 1, 0);
        for (int r = 1; r <= records; ++r) {
            const uint8_t *rec = d + layout_.Record(r);
            layout_.WordOf[size_t(r)] = reinterpret_cast<const char *>(rec + GetU16(d + kFieldDefs + 90) + 1);
            layout_.First[size_t(r)] = GetI32(rec + layout_.BlobSlot + 1);
            for (int32_t at = GetI32(rec + layout_.BlobSlot + 1); at != 0 && size_t(at) < blb.size();
                 at = GetI32(b + at + 4))
                layout_.Chains[size_t(r)].insert(at);
        }
    }

    std::string Fresh()
    {
        const std::string dir = work_.Path() + "/t" + std::to_string(next_++);
        fs::create_directory(dir);
        for (const char *ext : {".DAT", ".IDX", ".BLB"})
            fs::copy_file(base_->Path() + "/base/Dict" + std::string(ext), dir + "/Dict" + ext);
        return dir;
    }

    static std::map<std::string, std::string> Files(const std::string &dir)
    {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(dir))
            files[e.path().filename().string()] = Bytes(e.path().string());
        return files;
    }

    static TempDir *base_;
    static TLayout layout_;
    TempDir work_;
    int next_ = 0;
};

TempDir *RepairProcessTest::base_ = nullptr;
TLayout RepairProcessTest::layout_;

struct TDamageRow {
    const char *Name = nullptr;
    const char *File = nullptr;
    std::function<int64_t(const TLayout &)> Offset = {};
    std::function<std::string(const TLayout &)> Bytes = {}; // written there; a file cut or removed is below
    // Words a repair may change (renamed, description emptied or cut); every
    // other word must come back as it was.
    std::function<std::set<std::string>(const TLayout &)> Touched = [](const TLayout &) {
        return std::set<std::string>{};
    };
    bool Refused = false;
    // Instead of bytes written: the file cut to this length (of its
    // length), or removed.
    std::function<int64_t(int64_t)> CutTo = {};
    bool Removed = false;
    int Lost = 0; // records the damage took away entirely
};

void PrintTo(const TDamageRow &row, std::ostream *os) { *os << row.Name; }

class RepairDamageRows : public RepairProcessTest, public ::testing::WithParamInterface<TDamageRow> {};

TEST_P(RepairDamageRows, VerifyFindsItRepairFixesItOrRefusesWithoutWriting)
{
    const TDamageRow &row = GetParam();
    const std::string dir = Fresh();
    const std::string target = dir + "/" + row.File;
    if (row.Removed)
        fs::remove(target);
    else if (row.CutTo)
        fs::resize_file(target, uintmax_t(row.CutTo(int64_t(fs::file_size(target)))));
    else
        Patch(target, row.Offset(layout_), row.Bytes(layout_));
    const auto damaged = Files(dir);

    std::string out;
    EXPECT_NE(Tool({"verify", dir, "Dict"}, &out), 0) << out;
    EXPECT_EQ(Files(dir), damaged) << "verify wrote to the table";
    // What verify tells the user to do next is what repair will do.
    EXPECT_NE(out.find(row.Refused ? "repair cannot fix them" : "repair fixes them"), std::string::npos) << out;

    const int repaired = Tool({"repair", dir, "Dict"}, &out);
    if (row.Refused) {
        EXPECT_NE(repaired, 0) << out;
        EXPECT_NE(out.find("cannot be trusted"), std::string::npos) << out;
        EXPECT_EQ(Files(dir), damaged) << "a refused repair changed the files";
        return;
    }
    ASSERT_EQ(repaired, 0) << out;
    EXPECT_EQ(Tool({"verify", dir, "Dict"}, &out), 0) << out;

    int status = -1;
    const std::map<std::string, std::string> rows = Export(dir, &status);
    ASSERT_EQ(status, 0);
    const std::set<std::string> touched = row.Touched(layout_);
    for (int i = 0; i < kWords; ++i) {
        if (touched.count(Word(i)))
            continue;
        const auto it = rows.find(Word(i));
        ASSERT_NE(it, rows.end()) << Word(i) << " lost";
        EXPECT_EQ(it->second, DescriptionOf(i)) << Word(i);
    }
    // No word is dropped but one whose record the damage cut off; a
    // duplicate comes back renamed.
    EXPECT_EQ(rows.size(), size_t(kWords - row.Lost));
    const auto after = Files(dir);
    for (const auto &[name, bytes] : after)
        EXPECT_EQ(name.find("~R"), std::string::npos) << name << " left behind";
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = char(random() & 0xFF);
    return s;
}

std::string I32Bytes(int32_t v)
{
    std::string s(4, '\0');
    PutI32(reinterpret_cast<uint8_t *>(s.data()), v);
    return s;
}

auto At(int64_t offset)
{
    return [offset](const TLayout &) { return offset; };
}
auto Put(std::string bytes)
{
    return [bytes](const TLayout &) { return bytes; };
}
auto WordOfRecord(int r)
{
    return [r](const TLayout &l) { return std::set<std::string>{l.WordOf[size_t(r)]}; };
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RepairDamageRows,
    ::testing::Values(
        // Header and definitions: nothing can be trusted, nothing is changed.
        TDamageRow{
            .Name = "DataHeaderZeroed", .File = "Dict.DAT", .Offset = At(0), .Bytes = Put(Zeros(127)), .Refused = true},
        TDamageRow{.Name = "FieldCountBitFlipped",
                   .File = "Dict.DAT",
                   .Offset = At(23),
                   .Bytes = Put("\x03"),
                   .Refused = true},
        TDamageRow{.Name = "SecondFieldTypeZeroed",
                   .File = "Dict.DAT",
                   .Offset = At(kFieldDefs + kFieldDefSize + 84),
                   .Bytes = Put(Zeros(1)),
                   .Refused = true},
        TDamageRow{.Name = "RandomBytesInAFieldDefinition",
                   .File = "Dict.DAT",
                   .Offset = At(kFieldDefs + 40),
                   .Bytes = Put(RandomBytes(64, 7)),
                   .Refused = true},
        TDamageRow{
            .Name = "RecordLengthChanged", .File = "Dict.DAT", .Offset = At(21), .Bytes = Put("\x30"), .Refused = true},
        TDamageRow{
            .Name = "LanguageUnknown", .File = "Dict.DAT", .Offset = At(104), .Bytes = Put("\xFF"), .Refused = true},
        // Counts in the data header: put right from the file.
        TDamageRow{.Name = "RecordCountInHeader", .File = "Dict.DAT", .Offset = At(13), .Bytes = Put(I32Bytes(7))},
        TDamageRow{.Name = "DeletedChainHead", .File = "Dict.DAT", .Offset = At(9), .Bytes = Put(I32Bytes(123456))},
        // Every read still works, but the next word saved would take a live
        // record's place or blocks.
        TDamageRow{.Name = "DeletedChainOnALiveRecord", .File = "Dict.DAT", .Offset = At(9), .Bytes = Put(I32Bytes(5))},
        TDamageRow{.Name = "FreeBlockChainOnALiveDescription",
                   .File = "Dict.BLB",
                   .Offset = At(9),
                   .Bytes = [](const TLayout &l) { return I32Bytes(l.First[7]); }},
        // Records.
        TDamageRow{.Name = "RecordIdZeroed",
                   .File = "Dict.DAT",
                   .Offset = [](const TLayout &l) { return l.Record(5) + 5; },
                   .Bytes = Put(I32Bytes(0))},
        TDamageRow{.Name = "WordMadeADuplicate",
                   .File = "Dict.DAT",
                   .Offset = [](const TLayout &l) { return l.Record(9) + 9 + 1; },
                   .Bytes = [](const TLayout &l) { return l.WordOf[3] + std::string(1, '\0'); },
                   .Touched = WordOfRecord(9)},
        TDamageRow{.Name = "BlobSlotPointsOutside",
                   .File = "Dict.DAT",
                   .Offset = [](const TLayout &l) { return l.Record(12) + l.BlobSlot + 1; },
                   .Bytes = Put(I32Bytes(99'000'000)),
                   .Touched = WordOfRecord(12)},
        TDamageRow{.Name = "TrailingPartialRecord",
                   .File = "Dict.DAT",
                   .Touched = [](const TLayout &l) { return std::set<std::string>{l.WordOf.back()}; },
                   .CutTo = [](int64_t size) { return size - 10; },
                   .Lost = 1},
        // Index file: rebuilt from the records.
        TDamageRow{
            .Name = "PrimaryUniqueFlagCleared", .File = "Dict.IDX", .Offset = At(14 + 35), .Bytes = Put(Zeros(1))},
        TDamageRow{.Name = "IndexRecordCount", .File = "Dict.IDX", .Offset = At(3974), .Bytes = Put(I32Bytes(5))},
        TDamageRow{
            .Name = "IndexPageZeroed", .File = "Dict.IDX", .Offset = At(kIndexPage), .Bytes = Put(Zeros(kIndexPage))},
        TDamageRow{.Name = "IndexRootOutsideTheFile",
                   .File = "Dict.IDX",
                   .Offset = At(14 + 86),
                   .Bytes = Put(I32Bytes(40 * kIndexPage))},
        TDamageRow{.Name = "IndexCutInHalf", .File = "Dict.IDX", .CutTo = [](int64_t size) { return size / 2; }},
        // BLOB file: the descriptions it cannot give back become NULL or cut.
        TDamageRow{.Name = "BlobBlocksZeroed",
                   .File = "Dict.BLB",
                   .Offset = At(512 + 40 * 512),
                   .Bytes = Put(Zeros(3 * 512)),
                   .Touched = [](const TLayout &l) { return l.UsingBlocks(512 + 40 * 512, 512 + 43 * 512); }},
        TDamageRow{.Name = "BlobChainLinkBroken",
                   .File = "Dict.BLB",
                   .Offset = [](const TLayout &l) { return int64_t(l.First[20]) + 4; },
                   .Bytes = Put(I32Bytes(777)),
                   .Touched = WordOfRecord(20)},
        TDamageRow{
            .Name = "BlobFileMissing",
            .File = "Dict.BLB",
            .Touched = [](const TLayout &l) { return std::set<std::string>(l.WordOf.begin() + 1, l.WordOf.end()); },
            .Removed = true}),
    [](const ::testing::TestParamInfo<TDamageRow> &info) { return std::string(info.param.Name); });

TEST_F(RepairProcessTest, ADeviceOrAnAllZeroDataFileIsRefusedAndLeftAsItIs)
{
    const std::string dir = Fresh();
    fs::remove(dir + "/Dict.DAT");
    fs::create_symlink("/dev/zero", dir + "/Dict.DAT");
    std::string out;
    EXPECT_NE(Tool({"verify", dir, "Dict"}, &out), 0) << out;
    EXPECT_NE(Tool({"repair", dir, "Dict"}, &out), 0) << out;
    EXPECT_TRUE(fs::is_symlink(dir + "/Dict.DAT"));

    // 3 GiB of zeros (sparse): no header to trust, refused from the header
    // alone and not cut.
    fs::remove(dir + "/Dict.DAT");
    std::ofstream(dir + "/Dict.DAT").close();
    const uintmax_t size = uintmax_t(3) << 30;
    fs::resize_file(dir + "/Dict.DAT", size);
    EXPECT_NE(Tool({"verify", dir, "Dict"}, &out), 0) << out;
    EXPECT_NE(Tool({"repair", dir, "Dict"}, &out), 0) << out;
    EXPECT_NE(out.find("cannot be trusted"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(dir + "/Dict.DAT"), size);
}

// The damage a killed repair is run on: the primary index's first page
// zeroed and a wrong record count in the data header, so the repair
// rewrites all three files.
void DamageForKill(const std::string &dir)
{
    Patch(dir + "/Dict.IDX", kIndexPage, Zeros(kIndexPage));
    Patch(dir + "/Dict.DAT", 13, I32Bytes(3));
}

TEST_F(RepairProcessTest, KilledRepairLeavesTheDamagedTableOrTheRepairedOne)
{
    std::map<std::string, std::string> all;
    for (int i = 0; i < kWords; ++i)
        all[Word(i)] = DescriptionOf(i);

    // How long a whole repair takes here, to spread the kills over it.
    const std::string timing = Fresh();
    DamageForKill(timing);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Tool({"repair", timing, "Dict"}), 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 random(20261224);
    std::uniform_int_distribution<int64_t> delay(0, took.count() * 5 / 4);
    int old = 0;
    int repaired = 0;
    const auto end = std::chrono::steady_clock::now() + seconds(20);
    for (int round = 0; round < 200 && std::chrono::steady_clock::now() < end; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string dir = Fresh();
        DamageForKill(dir);
        const auto damaged = Files(dir);
        {
            test::ToolProcess p({"repair", dir, "Dict"});
            p.CloseInput();
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            p.Kill();
            p.Wait(seconds(30));
        }
        // The next user of the table finishes or rolls back what the kill
        // interrupted; from then on it is one table or the other.
        std::string out;
        const int verified = Tool({"verify", dir, "Dict"}, &out);
        const auto now = Files(dir);
        for (const auto &[name, bytes] : now)
            ASSERT_EQ(name.find("~R"), std::string::npos) << name << " left behind";
        if (now == damaged) {
            EXPECT_NE(verified, 0) << out;
            ++old;
            continue;
        }
        ASSERT_EQ(verified, 0) << "neither the damaged table nor a repaired one:\n" << out;
        int status = -1;
        ASSERT_EQ(Export(dir, &status), all);
        ASSERT_EQ(status, 0);
        ++repaired;
        fs::remove_all(dir);
    }
    RecordProperty("damaged", old);
    RecordProperty("repaired", repaired);
    EXPECT_GT(old, 0);
    EXPECT_GT(repaired, 0);
}

} // namespace
} // namespace tabula
