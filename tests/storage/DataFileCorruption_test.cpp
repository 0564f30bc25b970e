// Damaged data files: whatever the bytes say, opening, checking, verifying
// and reading a table ends in a numbered engine error or in success, never
// in a crash or a read outside a buffer (the sanitizers watch the latter).

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "os/LittleEndian.h"
#include "storage/DataFile.h"
#include "storage/DataFileTestUtil.h"
#include "storage/FieldCodec.h"
#include "storage/FieldValidation.h"
#include "storage/FileList.h"
#include "storage/Record.h"

namespace tabula {
namespace {

using testing::CodeOf;
using testing::Field;
using testing::TTableDouble;

constexpr const char *kGood = "CorruptionGood.DAT";
constexpr const char *kBad = "CorruptionBad.DAT";

// Verification needs a log to report to, but these tests only look at how the calls end.
struct TNullLog : TDataVerifyLog {
    void VerifyMessage(const std::string &) override {}
};

class DataFileCorruptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<TFieldDef> defs = {Field(1, "ID", ft::Integer, 0, fst::AutoInc),
                                       Field(2, "Word", ft::String, 12),
                                       Field(3, "Memo", ft::Blob),
                                       Field(4, "Flag", ft::Boolean),
                                       Field(5, "N", ft::Integer),
                                       Field(6, "Real", ft::Float),
                                       Field(7, "Raw", ft::Bytes, 3)};
        // The definitions are validated before CreateDataHeader uses them.
        ValidateFieldDefs(kGood, defs);
        {
            TDataFile f(&table);
            f.SetInMemory(true);
            f.SetExclusive(true);
            f.SetFileName(kGood);
            f.CreateDataHeader(0, 0, 1, 0, encrypted, "pw", "desc", 512, defs);
            for (int i = 1; i <= 15; ++i) {
                TRecord *r = f.AllocateRecord(nullptr);
                r->ClearImage(true);
                uint8_t n[4];
                PutI32(n, i * 7);
                StoreFieldValue(r->Image(), r->ImageLength(), f.FieldDefs()[4], n);
                StoreFieldValue(r->Image(), r->ImageLength(), f.FieldDefs()[1],
                                reinterpret_cast<const uint8_t *>("word"));
                r->SetModified(true);
                // Records 5, 10 and 15 are freed, so the intact file holds deleted records beside
                // twelve live ones.
                if (i % 5 == 0)
                    f.FreeRecord(r);
                f.ReleaseRecord(r);
            }
            f.WriteModifiedRecords();
            f.WriteHeader(false);
            f.WriteFieldDefs();
            // The size is taken only after records, header and definitions are written, so the
            // copy holds the complete file.
            good.resize(size_t(f.FileSize()));
            TFileLockGuard guard(f);
            f.Seek(0, soFromBeginning);
            f.Read(good.data(), int64_t(good.size()));
        }
        // An in-memory file outlives the object that opened it and has to be deleted by name, here
        // after the inner scope has closed it.
        TFileList::Instance().DeleteFile(kGood, true);
    }
    void TearDown() override { TFileList::Instance().DeleteFile(kBad, true); }

    // Puts the bytes under kBad as an in-memory file, which stays there after Close for the next
    // open. An empty vector gives an empty file, without a write of zero bytes.
    void Install(const std::vector<uint8_t> &bytes)
    {
        TFileHandler h(kBad, true);
        h.CreateFile();
        if (!bytes.empty())
            h.Write(bytes.data(), int64_t(bytes.size()));
        h.Close();
    }

    // Everything a table does with a file it has opened.
    void Exercise(bool exclusive, bool check, bool repair)
    {
        TDataFile f(&table);
        f.SetInMemory(true);
        f.SetExclusive(exclusive);
        f.SetFileName(kBad);
        f.OpenDataFile();
        if (check)
            f.CheckDataStructure();
        if (repair) {
            TNullLog log;
            f.VerifyDataHeader(log, false);
        }
        // A damaged header can claim a huge number of records. The limit of 40 keeps an iteration
        // short and still covers the 15 real ones.
        const int32_t count = std::min<int32_t>(f.PhysicalRecordCount(), 40);
        std::vector<uint8_t> value(256);
        for (int32_t n = 1; n <= count; ++n) {
            TRecordPin r(
                f.GetRecord(nullptr, n, n % 2 ? TReadDirection::Forward : TReadDirection::Backward, true, false));
            // A damaged definition can claim a value longer than the buffer, so fields above 256
            // bytes are not fetched.
            for (const TFieldDef &d : f.FieldDefs())
                if (NativeValueSize(d) <= value.size())
                    FetchFieldValue(r->Image(), r->ImageLength(), d, value.data());
        }
        TRecordPin fresh(f.AllocateRecord(nullptr));
        fresh->ClearImage(true);
        std::vector<uint8_t> ones(256, 1);
        // Storing a value and then null takes both paths through the codec for every field, with
        // whatever lengths and offsets the definitions give.
        for (const TFieldDef &d : f.FieldDefs()) {
            StoreFieldValue(fresh->Image(), fresh->ImageLength(), d, ones.data());
            StoreFieldValue(fresh->Image(), fresh->ImageLength(), d, nullptr);
        }
        fresh->SetModified(true);
        f.FreeRecord(fresh.Get());
        // The pin is given up before the records are written, and not only at the end of the
        // scope.
        fresh.Release();
        f.WriteModifiedRecords();
        f.WriteHeader(false);
        f.WriteFieldDefs();
    }

    void RunRandomDamage(uint32_t seed);

    TTableDouble table;
    bool encrypted = false;
    std::vector<uint8_t> good;
};

TEST_F(DataFileCorruptionTest, IntactFileWorksThroughout)
{
    Install(good);
    EXPECT_NO_THROW(Exercise(true, true, false));
    // Exercise allocates and frees a record and writes the file back, so the second call needs a
    // fresh copy.
    Install(good);
    EXPECT_NO_THROW(Exercise(false, true, true));
}

void DataFileCorruptionTest::RunRandomDamage(uint32_t seed)
{
    // Errors that damage may lead to. Another engine error code fails the test, and so does an
    // exception of another type, which the handler below does not catch.
    const std::set<uint16_t> allowed = {err::HeaderCorrupt, err::RecordsCorrupt,       err::ReadError,
                                        err::WrongVersion,  err::LanguageNotAvailable, err::TableFull};
    std::mt19937 rng(seed);
    // The front part is a 127-byte header followed by seven field definitions of 768 bytes, so it
    // ends at 127 + 5376 = 5503.
    const size_t front = 127 + 7 * 768;
    std::map<uint16_t, int> seen;
    int succeeded = 0;
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::vector<uint8_t> bytes = good;
        // One file in ten is cut short, possibly to nothing, one in ten gets 1 to 40 extra bytes
        // of a single value, and the others have bytes overwritten.
        const int kind = int(rng() % 10);
        if (kind == 0) {
            bytes.resize(rng() % bytes.size());
        } else if (kind == 1) {
            bytes.resize(bytes.size() + 1 + rng() % 40, uint8_t(rng()));
        } else {
            const int flips = 1 + int(rng() % 6);
            for (int i = 0; i < flips; ++i) {
                // Mostly the header and definitions, where the lengths, counts
                // and offsets live.
                const size_t at = (rng() % 4 != 0) ? rng() % 127 : rng() % bytes.size();
                bytes[at] = (rng() % 3 == 0) ? uint8_t(0xFF) : uint8_t(rng());
                // Sometimes a byte from 86 to 93 of a random definition is hit as well. For the
                // third definition, which starts at 127 + 2 * 768 = 1663, those are bytes 1749 to
                // 1756 of the file.
                if (rng() % 3 == 0 && at < front)
                    bytes[127 + (rng() % 7) * 768 + 86 + rng() % 8] = uint8_t(rng());
            }
        }
        Install(bytes);
        try {
            Exercise(rng() % 2 == 0, rng() % 2 == 0, rng() % 3 == 0);
            ++succeeded;
        } catch (const ETabulaEngineError &e) {
            ++seen[e.Code()];
            EXPECT_TRUE(allowed.count(e.Code())) << "iteration " << iteration << ": " << e.Code();
        }
    }
    // The damage must reach the checks, not only pass through unnoticed.
    EXPECT_GT(seen[err::HeaderCorrupt], 0);
    EXPECT_GT(seen[err::ReadError], 0);
    // Some damaged files must also get through completely, or the later steps of Exercise would
    // hardly be tested.
    EXPECT_GT(succeeded, 0);
}

TEST_F(DataFileCorruptionTest, RandomDamageGivesOnlyNumberedErrors) { RunRandomDamage(20400); }

TEST_F(DataFileCorruptionTest, NextRecordNumberBelowOneCountsNoRecords)
{
    // The count is read from the header before anything compares it with the
    // file's size; the lowest 32-bit value must not wrap to the highest.
    for (const int32_t next : {std::numeric_limits<int32_t>::min(), -1, 0}) {
        SCOPED_TRACE(next);
        std::vector<uint8_t> bytes = good;
        // The next record number is stored at offset 13 of the header.
        PutI32(bytes.data() + 13, next);
        Install(bytes);
        TDataFile f(&table);
        f.SetInMemory(true);
        f.SetExclusive(true);
        f.SetFileName(kBad);
        // Opening accepts the bad number and counts no records. The error comes only from the
        // structure check or from a record access.
        f.OpenDataFile();
        EXPECT_EQ(f.PhysicalRecordCount(), 0);
        EXPECT_EQ(CodeOf([&] { f.CheckDataStructure(); }), err::HeaderCorrupt);
        EXPECT_EQ(CodeOf([&] { TRecordPin r(f.GetRecord(nullptr, 1, TReadDirection::Forward, true, false)); }),
                  err::RecordsCorrupt);
        // Allocation must fail too, since a new record would take its number from the damaged
        // field.
        EXPECT_EQ(CodeOf([&] { TRecordPin r(f.AllocateRecord(nullptr)); }), err::RecordsCorrupt);
    }
}

class EncryptedDataFileCorruptionTest : public DataFileCorruptionTest {
protected:
    // Set in the constructor because SetUp, which writes the good file with this flag, runs after
    // it.
    EncryptedDataFileCorruptionTest() { encrypted = true; }
};

// The same damage is applied to the encrypted file's stored bytes, with another seed.
TEST_F(EncryptedDataFileCorruptionTest, RandomDamageGivesOnlyNumberedErrors) { RunRandomDamage(8961); }

} // namespace
} // namespace tabula
