/*
 * Checks the table file on disk byte by byte: a 127-byte header, then 768 bytes for each field
 * definition, then the records. A typical test creates a table, flushes it, lets the file object
 * go, patches raw bytes and opens the file again to see what is reported, refused or repaired.
 * Creation leaves everything in memory, so nothing can be read from disk before a flush. The
 * fixture owns the directory and the table double, and file objects are locals of the tests, so
 * they are gone before the table they point to.
 */
#include "storage/DataFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "TempDir.h"
#include "os/LittleEndian.h"
#include "storage/DataFileTestUtil.h"
#include "storage/FieldValidation.h"
#include "storage/Record.h"
#include "storage/TableCipher.h"

namespace tabula {
namespace {

using testing::CodeOf;
using testing::Field;
using testing::ReadWholeFile;
using testing::TTableDouble;
using testing::WriteWholeFile;

// Keeps the messages in the order they arrive, so a test can compare the whole list and notice a
// missing, extra or misplaced line.
struct TCollectLog : TDataVerifyLog {
    std::vector<std::string> Lines;
    void VerifyMessage(const std::string &text) override { Lines.push_back(text); }
};

// The auto-increment field lives inside the record header and takes no slot of its own, so a
// record is 9 + 12 = 21 bytes. Many sizes and offsets in the tests rest on these two fields.
std::vector<TFieldDef> AutoIncAndString()
{
    return {Field(1, "ID", ft::Integer, 0, fst::AutoInc), Field(2, "Word", ft::String, 10)};
}

// Numbers and names both run from 1 to n, so the last field is "F" plus n. The count decides how
// many bytes the definitions take, n x 768, which is what the cipher test varies.
std::vector<TFieldDef> ManyFields(int n)
{
    std::vector<TFieldDef> defs;
    for (int i = 1; i <= n; ++i)
        defs.push_back(Field(uint16_t(i), "F" + std::to_string(i), ft::Integer));
    return defs;
}

// Gives each test its own directory and table double. The helpers all work on the same path, so a
// second creation in one test meets the file left by the first.
class DataFileTest : public ::testing::Test {
protected:
    std::string Path() const { return dir.File("T.DAT"); }

    // Validation comes first because it fills in the offsets and physical lengths. Only then is
    // the copy taken for laidOut, so that encoding it gives the bytes expected on disk. A
    // definition list that is refused throws from here, and the caller gets no file object.
    std::unique_ptr<TDataFile> Create(std::vector<TFieldDef> defs, bool encrypted = false,
                                      const std::string &password = "", const std::string &description = "",
                                      uint32_t blockSize = 512)
    {
        ValidateFieldDefs("T.DAT", defs);
        laidOut = defs;
        auto f = std::make_unique<TDataFile>(&table);
        f->SetFileName(Path());
        f->CreateDataHeader(0, 0, 1, 0, encrypted, password, description, blockSize, defs);
        return f;
    }
    std::unique_ptr<TDataFile> OpenExisting()
    {
        auto f = std::make_unique<TDataFile>(&table);
        f->SetFileName(Path());
        // Exclusive use has to be chosen before the open. An earlier object on the same path
        // should be closed or destroyed by then.
        f->SetExclusive(true);
        f->OpenDataFile();
        return f;
    }
    // The header goes out before the definitions because writing it can set the version stamp, and
    // the stamp decides the form in which encrypted definitions are stored. Passing false lets an
    // unmodified header be skipped, so a repeated flush leaves the change counter alone.
    static void Flush(TDataFile &f)
    {
        f.WriteModifiedRecords();
        f.WriteHeader(false);
        f.WriteFieldDefs();
    }
    // Appends `count` records holding their number in bytes 9..12.
    static void AppendRecords(TDataFile &f, int count)
    {
        for (int i = 0; i < count; ++i) {
            TRecord *r = f.AllocateRecord(nullptr);
            // A failed assertion returns from this helper only; the calling test goes on with
            // fewer records.
            ASSERT_NE(r, nullptr);
            r->ClearImage(true);
            // Written as raw bytes and not through a field. With the layouts used here the number
            // lands on the null flag and first characters of Word: record 2 has 2 in byte 9 and
            // zeros in the next three.
            PutI32(r->Image() + kRecordHeaderSize, r->RecordNumber());
            // Set before the release so that a later WriteModifiedRecords finds the record and
            // writes it.
            r->SetModified(true);
            f.ReleaseRecord(r);
        }
    }

    TempDir dir;
    TTableDouble table;
    // The definitions after validation, offsets included, kept for comparison with the bytes on
    // disk.
    std::vector<TFieldDef> laidOut;
};

TEST_F(DataFileTest, NewTableIsEmptyUntilItsFirstFlush)
{
    auto f = Create(AutoIncAndString());
    // The file exists already but holds no byte, since the header and definitions are so far only
    // marked as modified.
    EXPECT_EQ(std::filesystem::file_size(Path()), 0u);
    // 9-byte record header; the string's slot is its null flag, ten
    // characters and the terminating zero.
    EXPECT_EQ(f->RecordLength(), 21);
    EXPECT_EQ(f->FieldDefs()[0].Offset, 5);
    EXPECT_EQ(f->FieldDefs()[1].Offset, 9);
    EXPECT_TRUE(f->HeaderModified());
    EXPECT_TRUE(f->DefinitionsModified());

    Flush(*f);
    std::vector<uint8_t> disk = ReadWholeFile(Path());
    // 127 + 1,536 = 1,663 bytes, with no record area yet.
    ASSERT_EQ(disk.size(), 127u + 2 * 768u);
    EXPECT_EQ(GetI32(&disk[0]), 1);       // change counter
    EXPECT_EQ(GetU32(&disk[4]), 512u);    // BLOB block size
    EXPECT_EQ(disk[8], 4);                // format version
    EXPECT_EQ(GetI32(&disk[9]), 0);       // first free
    EXPECT_EQ(GetI32(&disk[13]), 1);      // next physical record
    EXPECT_EQ(GetI32(&disk[17]), 0);      // last record ID
    EXPECT_EQ(GetU16(&disk[21]), 21);     // record length
    EXPECT_EQ(GetU16(&disk[23]), 2);      // field count
    EXPECT_EQ(GetI16(&disk[25]), 0);      // BLOB fields
    EXPECT_EQ(GetU16(&disk[107]), 1);     // user version 1.0
    EXPECT_EQ(GetI64(&disk[116]), 20400); // engine version stamp
    for (size_t i = 0; i < laidOut.size(); ++i) {
        TFieldDefImage expected = EncodeFieldDef(laidOut[i]);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), disk.begin() + 127 + i * 768)) << i;
    }

    // The write time is the local clock in the header's day count.
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    double expected =
        HeaderTimeValue(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, 0);
    // The value counts in days, so 5.0 / 86400 allows five seconds between writing the header and
    // reading the clock here.
    EXPECT_NEAR(GetF64(&disk[27]), expected, 5.0 / 86400);

    // A second flush with nothing changed writes nothing.
    Flush(*f);
    // The counter went to 1 with the first header write. Another write would have raised it, so an
    // unchanged 1 shows that the header was skipped.
    EXPECT_EQ(GetI32(&ReadWholeFile(Path())[0]), 1);
}

TEST_F(DataFileTest, HeaderTimeValueCountsFromTheDelphiEpoch)
{
    EXPECT_DOUBLE_EQ(HeaderTimeValue(1899, 12, 30, 0, 0, 0, 0), -693594.0);
    // Noon on 1 January 1900 is two days and a half after 30 December 1899, and the fixed shift of
    // -693594 is added to that.
    EXPECT_DOUBLE_EQ(HeaderTimeValue(1900, 1, 1, 12, 0, 0, 0), 2.5 - 693594.0);
}

TEST_F(DataFileTest, ReopenReadsWhatWasWritten)
{
    {
        auto f = Create(AutoIncAndString(), false, "", "Words");
        Flush(*f);
        f->CloseDataFile();
    }
    auto f = OpenExisting();
    EXPECT_EQ(f->FieldCount(), 2);
    EXPECT_EQ(f->RecordLength(), 21);
    EXPECT_EQ(f->GetDescription(), "Words");
    EXPECT_EQ(f->GetPassword(), "");
    EXPECT_FALSE(f->HeaderModified());
    // Both limits are byte budgets divided by the record length, rounded down: 65,535 / 21 gives
    // 3,120 records and 131,070 / 21 gives 6,241.
    EXPECT_EQ(f->ReadAheadCount(), 65535u / 21);
    EXPECT_EQ(f->RecordCacheCapacity(), 131070u / 21);

    TFieldDefImage img{};
    // Positions count from 1, so 2 is the last definition and 3 is already past the end.
    ASSERT_TRUE(f->GetFieldDef(2, img));
    EXPECT_EQ(DecodeFieldDef(img.data()).Name, "Word");
    EXPECT_FALSE(f->GetFieldDef(3, img));
    ASSERT_TRUE(f->FindFieldDef(1, img));
    EXPECT_EQ(DecodeFieldDef(img.data()).Name, "ID");
    // The search by name ignores case but wants the whole name: "wORD" finds Word, while "Words"
    // below finds nothing.
    ASSERT_TRUE(f->FindFieldDefByName("wORD", img));
    EXPECT_EQ(DecodeFieldDef(img.data()).FieldNumber, 2);
    // A pattern no search has left there, so that a write by the failing search would show.
    img.fill(0xCC);
    EXPECT_FALSE(f->FindFieldDefByName("Words", img));
    EXPECT_EQ(img[0], 0xCC); // untouched when not found
    EXPECT_NO_THROW(f->CheckDataStructure());
}

TEST_F(DataFileTest, BlockSizeZeroReadsAs512)
{
    {
        // Created with 1024 and not the default 512, so the 512 expected at the end can only come
        // from the zero patched in below.
        auto f = Create(AutoIncAndString(), false, "", "", 1024);
        Flush(*f);
        EXPECT_EQ(f->BlobBlockSize(), 1024u);
    }
    std::vector<uint8_t> disk = ReadWholeFile(Path());
    PutU32(&disk[4], 0);
    WriteWholeFile(Path(), disk);
    EXPECT_EQ(OpenExisting()->BlobBlockSize(), 512u);
}

TEST_F(DataFileTest, CreateRefusesBeforeTouchingTheFile)
{
    std::vector<TFieldDef> blobs;
    for (int i = 1; i <= 65; ++i)
        blobs.push_back(Field(uint16_t(i), "B" + std::to_string(i), ft::Blob));
    EXPECT_EQ(CodeOf([&] { Create(blobs); }), err::BlobFieldsOrBlockSize);
    EXPECT_FALSE(std::filesystem::exists(Path()));
    // With one field less the list is exactly at the limit of 64 BLOB fields and is accepted.
    blobs.pop_back();
    EXPECT_EQ(Create(blobs)->BlobFieldCount(), 64);

    // 9 + 260 x 252 = 65,529: one more 6-byte slot is exactly 65,535.
    std::vector<TFieldDef> wide;
    for (int i = 1; i <= 260; ++i)
        wide.push_back(Field(uint16_t(i), "S" + std::to_string(i), ft::String, 250));
    wide.push_back(Field(261, "Tail", ft::Bytes, 5));
    EXPECT_EQ(Create(wide)->RecordLength(), 65535);
    // The last slot grows to 7 bytes and the record to 65,536, one more than the 16-bit record
    // length in the header can hold.
    wide.back().Size = 6;
    // The successful creation above left a file here. Without removing it, the check that a
    // refused creation makes no file would fail for the wrong reason.
    std::filesystem::remove(Path());
    EXPECT_EQ(CodeOf([&] { Create(wide); }), err::RecordTooLarge);
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(DataFileTest, RecordIdsAndBlobNumbersWrap)
{
    auto f = Create(AutoIncAndString());
    Flush(*f);
    EXPECT_EQ(f->NextRecordID(), 1);
    EXPECT_TRUE(f->HeaderModified());
    // Clears the modified flag, so that the next check sees only the effect of setting the ID to
    // the value it already has.
    f->WriteHeader(false);
    f->SetLastRecordID(f->LastRecordID());
    EXPECT_FALSE(f->HeaderModified()); // same value: nothing to write
    f->SetLastRecordID(INT32_MAX);
    EXPECT_TRUE(f->HeaderModified());
    // After the largest 32-bit value the next ID is 1, not 0 and not a negative number.
    EXPECT_EQ(f->NextRecordID(), 1);
    EXPECT_EQ(f->NextBlobChangeNumber(), 1);
    EXPECT_EQ(f->NextBlobChangeNumber(), 2);
}

TEST_F(DataFileTest, OneByteBeyondWholeRecordsIsFoundAndCut)
{
    {
        auto f = Create(AutoIncAndString());
        AppendRecords(*f, 3);
        Flush(*f);
    }
    // 127 + 1,536 + 63 = 1,726 bytes, the length the repair has to return to.
    const size_t whole = 127 + 2 * 768 + 3 * 21;
    ASSERT_EQ(std::filesystem::file_size(Path()), whole);
    std::vector<uint8_t> disk = ReadWholeFile(Path());
    disk.push_back(0x5A);
    WriteWholeFile(Path(), disk);

    auto f = OpenExisting();
    EXPECT_EQ(CodeOf([&] { f->CheckDataStructure(); }), err::HeaderCorrupt);

    TCollectLog verify;
    // With true the pass only reports: the message ends in "not fixed" and the extra byte is still
    // there afterwards.
    f->VerifyDataHeader(verify, true);
    EXPECT_EQ(verify.Lines,
              std::vector<std::string>{"Physical records not aligned on even record size boundaries, error not fixed"});
    EXPECT_EQ(std::filesystem::file_size(Path()), whole + 1);

    TCollectLog repair;
    f->VerifyDataHeader(repair, false);
    EXPECT_EQ(repair.Lines,
              std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"});
    // Looked up without a flush: the repair cuts the file at once, while the changed header still
    // waits to be written.
    EXPECT_EQ(std::filesystem::file_size(Path()), whole);
    EXPECT_NO_THROW(f->CheckDataStructure());
    EXPECT_TRUE(f->HeaderModified());
}

TEST_F(DataFileTest, CheckDataStructureFindsDamage)
{
    {
        auto f = Create({Field(1, "ID", ft::Integer, 0, fst::AutoInc), Field(2, "Word", ft::String, 10),
                         Field(3, "N", ft::Integer)});
        AppendRecords(*f, 2);
        Flush(*f);
    }
    const std::vector<uint8_t> good = ReadWholeFile(Path());
    // Starts of the second and third definition. Within a definition the field number is at 0, the
    // string size at 86, the physical length at 88 and the offset at 90.
    const size_t def2 = 127 + 768, def3 = 127 + 2 * 768;
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        // Zero stands for no error, as the intact case shows. It keeps harmless changes in the
        // same table as the damaging ones.
        uint16_t code;
    } cases[] = {
        {"intact", [](auto &) {}, 0},
        {"older format", [](auto &d) { d[8] = 3; }, err::WrongVersion},
        {"unknown language", [](auto &d) { PutU16(&d[103], 0x7F7F); }, err::LanguageNotAvailable},
        {"auto-increment offset", [](auto &d) { PutU16(&d[127 + 90], 9); }, err::HeaderCorrupt},
        {"string offset", [&](auto &d) { PutU16(&d[def2 + 90], 10); }, err::HeaderCorrupt},
        {"field number", [&](auto &d) { PutU16(&d[def3], 7); }, err::HeaderCorrupt},
        {"record length", [](auto &d) { PutU16(&d[21], 30); }, err::HeaderCorrupt},
        {"string size beyond 250", [&](auto &d) { d[def2 + 86] = 255; }, err::HeaderCorrupt},
        {"next physical record", [](auto &d) { PutI32(&d[13], 5); }, err::HeaderCorrupt},
        {"free chain head past the end", [](auto &d) { PutI32(&d[9], 3); }, err::HeaderCorrupt},
        // The stored physical length is derived again, so a wrong one is no damage.
        {"stored physical length", [&](auto &d) { d[def2 + 88] = 3; }, 0},
    };
    for (const Case &c : cases) {
        // Each case starts from the good bytes again, so damage does not add up from one case to
        // the next.
        std::vector<uint8_t> disk = good;
        c.damage(disk);
        WriteWholeFile(Path(), disk);
        // Opening has to succeed for all of these cases. It happens outside CodeOf, so the
        // expected codes come from the structure check alone.
        auto f = OpenExisting();
        EXPECT_EQ(CodeOf([&] { f->CheckDataStructure(); }), c.code) << c.what;
    }
}

// Damages seven header and definition values at once, then runs a reporting pass and a repairing
// pass on the same open file. The two expected lists also fix the order of the checks, which
// matters because later checks use the record length that an earlier one may have put right.
TEST_F(DataFileTest, VerifyReportsAndRepairsTheHeader)
{
    {
        auto f = Create({Field(1, "ID", ft::Integer, 0, fst::AutoInc), Field(2, "Word", ft::String, 10),
                         Field(3, "Memo", ft::Blob)});
        AppendRecords(*f, 2);
        Flush(*f);
    }
    std::vector<uint8_t> disk = ReadWholeFile(Path());
    const size_t def2 = 127 + 768, def3 = 127 + 2 * 768;
    disk[8] = 2;                  // format version
    PutU16(&disk[def2 + 90], 12); // offset of Word
    PutU16(&disk[def3], 9);       // field number of Memo
    PutU16(&disk[21], 40);        // record length
    PutI32(&disk[13], 7);         // next physical record
    PutI16(&disk[25], 0);         // BLOB field count
    PutI32(&disk[9], 2);          // first free record
    WriteWholeFile(Path(), disk);

    auto f = OpenExisting();
    TCollectLog verify;
    f->VerifyDataHeader(verify, true);
    // The record length is still wrong while verifying, so the record area
    // (2 x 30 bytes) does not divide into 40-byte records either.
    EXPECT_EQ(verify.Lines, (std::vector<std::string>{
                                "Invalid field offset for field Word in table header, error not fixed",
                                "Invalid field number for field Memo in table header, error fixed",
                                "Invalid physical record length in table header, error not fixed",
                                "Physical records not aligned on even record size boundaries, error not fixed",
                                "Physical record count not correct, error not fixed",
                                "Invalid BLOB field count in table header, error not fixed",
                            }));

    TCollectLog repair;
    const int32_t counterBefore = f->Header().ChangeCounter();
    f->VerifyDataHeader(repair, false);
    // The field number is no longer listed, because the first pass already set it right in memory.
    // The alignment line is gone as well: the record length is repaired to 30 before the area is
    // measured, and 60 bytes are two whole records.
    EXPECT_EQ(repair.Lines, (std::vector<std::string>{
                                "Invalid field offset for field Word in table header, error fixed",
                                "Invalid physical record length in table header, error fixed",
                                "Physical record count not correct, error fixed",
                                "Invalid BLOB field count in table header, error fixed",
                            }));
    EXPECT_EQ(f->Header().FormatVersion(), 4);
    EXPECT_EQ(f->RecordLength(), 9 + 12 + 9);
    // Two records lie in the file, so the next one to be added is number 3. The damaged header
    // claimed 7.
    EXPECT_EQ(f->NextPhysicalRecord(), 3);
    EXPECT_EQ(f->BlobFieldCount(), 1);
    EXPECT_EQ(f->Header().FirstFreeRecord(), 0);
    // The repair moves the counter, so the table no longer looks the same as before to anyone
    // comparing it.
    EXPECT_NE(f->Header().ChangeCounter(), counterBefore);
    EXPECT_EQ(f->FieldDefs()[1].Offset, 9);
    EXPECT_EQ(f->FieldDefs()[2].FieldNumber, 3);
    EXPECT_NO_THROW(f->CheckDataStructure());

    // The repaired values are in memory until this flush. The reopening below proves that they
    // reached the disk.
    Flush(*f);
    f->CloseDataFile();
    EXPECT_NO_THROW(OpenExisting()->CheckDataStructure());
}

TEST_F(DataFileTest, DamagedFrontIsANumberedError)
{
    {
        auto f = Create(AutoIncAndString());
        Flush(*f);
    }
    const std::vector<uint8_t> good = ReadWholeFile(Path());
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        uint16_t code;
    } cases[] = {
        {"header cut short", [](auto &d) { d.resize(60); }, err::ReadError},
        {"definitions cut short", [](auto &d) { d.resize(127 + 768 + 100); }, err::ReadError},
        {"field count beyond the file", [](auto &d) { PutU16(&d[23], 3); }, err::ReadError},
        {"field count above 1024", [](auto &d) { PutU16(&d[23], 1025); }, err::HeaderCorrupt},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> disk = good;
        c.damage(disk);
        WriteWholeFile(Path(), disk);
        // Built here and not through OpenExisting, so that the object survives the failed open and
        // can be asked whether it still counts as open.
        TDataFile f(&table);
        f.SetFileName(Path());
        EXPECT_EQ(CodeOf([&] { f.OpenDataFile(); }), c.code) << c.what;
        EXPECT_FALSE(f.IsOpen()) << c.what;
    }
}

TEST_F(DataFileTest, DefinitionTextsAndTableInfoChange)
{
    auto f = Create(AutoIncAndString());
    Flush(*f);
    // A copy, so the edits reach the file object only through UpdateFieldDefText, which takes over
    // the texts and the required flag and ignores type, size and offset.
    TFieldDef d = f->FieldDefs()[1];
    d.Name = "Entry";
    d.Description = "headword";
    d.Required = true;
    d.MaxValue = "zzz";
    d.FieldType = ft::Integer; // not a text: must stay a string of size 10
    d.Size = 99;
    d.Offset = 77;
    f->UpdateFieldDefText(2, d);
    EXPECT_TRUE(f->DefinitionsModified());
    f->SetTableInfo("ignored", "New words", 41, 2, 3);
    Flush(*f);
    // Needed before the assignment below: OpenExisting opens the file exclusively while f still
    // holds the old object, which is destroyed only afterwards.
    f->CloseDataFile();

    f = OpenExisting();
    const TFieldDef &back = f->FieldDefs()[1];
    EXPECT_EQ(back.Name, "Entry");
    EXPECT_EQ(back.Description, "headword");
    EXPECT_TRUE(back.Required);
    EXPECT_EQ(back.MaxValue, "zzz");
    EXPECT_EQ(back.FieldType, ft::String);
    EXPECT_EQ(back.Size, 10);
    EXPECT_EQ(back.Offset, 9);
    EXPECT_EQ(f->GetDescription(), "New words");
    EXPECT_EQ(f->GetPassword(), ""); // a plain table keeps no password
    EXPECT_EQ(f->LastRecordID(), 41);
    EXPECT_EQ(f->UserMajorVersion(), 2);
    EXPECT_EQ(f->UserMinorVersion(), 3);
    EXPECT_FALSE(f->Encrypted());
}

TEST_F(DataFileTest, EmptyingCutsAfterTheDefinitions)
{
    auto f = Create(AutoIncAndString());
    AppendRecords(*f, 4);
    Flush(*f);
    f->EmptyDataFile();
    EXPECT_EQ(f->CachedRecordCount(), 0u);
    EXPECT_EQ(f->PhysicalRecordCount(), 0);
    EXPECT_EQ(f->LastRecordID(), 0);
    // The four records, 84 bytes, are cut off immediately; the flush comes later and only brings
    // the header up to date.
    EXPECT_EQ(std::filesystem::file_size(Path()), 127u + 2 * 768);
    Flush(*f);
    EXPECT_EQ(GetI32(&ReadWholeFile(Path())[0]), 1); // counter restarted at 0, then written
    EXPECT_NO_THROW(f->CheckDataStructure());
}

TEST_F(DataFileTest, EncryptedHeaderIsPlainButForItsTexts)
{
    {
        // The blanks around the password are dropped on the way in, which is why its stored length
        // is 6.
        auto f = Create(AutoIncAndString(), true, " secret ", "My words");
        AppendRecords(*f, 2);
        Flush(*f);
    }
    std::vector<uint8_t> disk = ReadWholeFile(Path());
    // Without any seeds: every number of the header reads as it is.
    EXPECT_EQ(GetI32(&disk[0]), 1);
    EXPECT_EQ(disk[8], 4);
    EXPECT_EQ(GetI32(&disk[13]), 3);
    EXPECT_EQ(GetU16(&disk[21]), 21);
    EXPECT_EQ(GetU16(&disk[23]), 2);
    EXPECT_EQ(disk[86], 1);
    EXPECT_EQ(GetI64(&disk[116]), 20400);
    // The texts keep their lengths but not their characters.
    ASSERT_EQ(disk[35], 8);
    EXPECT_NE(std::string(disk.begin() + 36, disk.begin() + 44), "My words");
    std::string desc(disk.begin() + 36, disk.begin() + 44);
    // The same call enciphers and deciphers, so running it over the stored text with the same
    // seeds gives the readable text back.
    CipherRun(reinterpret_cast<uint8_t *>(desc.data()), desc.size(), StringSeeds());
    EXPECT_EQ(desc, "My words");
    ASSERT_EQ(disk[87], 6);
    EXPECT_NE(std::string(disk.begin() + 88, disk.begin() + 94), "secret");
    // Definitions and records pass through the record seeds.
    TFieldDefImage plain = EncodeFieldDef(laidOut[1]);
    // Taken as one stretch from the first definition, because the second cannot be assumed to
    // start from fresh seeds.
    std::vector<uint8_t> defs(disk.begin() + 127, disk.begin() + 127 + 2 * 768);
    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), defs.begin() + 768));
    CipherRun(defs.data(), defs.size(), RecordSeeds());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), defs.begin() + 768));
    // The first record starts from the seeds anew and does not carry on from the definitions
    // before it.
    std::vector<uint8_t> rec(disk.begin() + 127 + 2 * 768, disk.begin() + 127 + 2 * 768 + 21);
    CipherRun(rec.data(), rec.size(), RecordSeeds());
    EXPECT_EQ(GetI32(&rec[1]), 1);
    EXPECT_EQ(GetI32(&rec[9]), 1);

    auto f = OpenExisting();
    EXPECT_EQ(f->GetPassword(), "secret");
    EXPECT_EQ(f->GetDescription(), "My words");
    EXPECT_EQ(f->FieldDefs()[1].Name, "Word");
    TRecord *r = f->GetRecord(nullptr, 2, TReadDirection::Forward, false, false);
    EXPECT_EQ(GetI32(r->Image() + kRecordHeaderSize), 2);
    f->ReleaseRecord(r);
    f->SetTableInfo("other", "Changed", f->LastRecordID(), 1, 0);
    EXPECT_EQ(f->GetPassword(), "other");
    EXPECT_EQ(f->Header().RawPassword().size(), 5u);
    EXPECT_NE(f->Header().RawPassword(), "other");
    // Byte 87 holds the length and "other" fills 88 to 92. Byte 93 held the last letter of
    // "secret", so a zero there shows that the unused rest is cleared.
    EXPECT_EQ(f->Header().Bytes()[87 + 6], 0); // nothing of "secret" is left behind
}

TEST_F(DataFileTest, DefinitionsOfUnstampedEncryptedHeaders)
{
    // Written by an engine that left the version stamp 0: only the part of
    // the definitions beyond whole 64 KiB went through the cipher.
    for (int n : {86, 100, 256}) {
        std::filesystem::remove(Path());
        {
            auto f = Create(ManyFields(n), true, "pw");
            Flush(*f);
        }
        std::vector<uint8_t> disk = ReadWholeFile(Path());
        const size_t total = size_t(n) * 768;
        CipherRun(&disk[127], total, RecordSeeds()); // back to plain
        CipherRun(&disk[127], total % 65536, RecordSeeds());
        // The stamp tells the reader which form the definitions have, so it must be cleared
        // together with the change of form above.
        PutI64(&disk[116], 0);
        WriteWholeFile(Path(), disk);

        auto f = OpenExisting();
        ASSERT_EQ(f->FieldDefs().size(), size_t(n));
        EXPECT_EQ(f->FieldDefs()[size_t(n) - 1].Name, "F" + std::to_string(n)) << n;
        EXPECT_NO_THROW(f->CheckDataStructure()) << n;

        // Writing the header stamps it, and the definitions follow in the
        // stamped form, so the table still opens.
        f->SetLastRecordID(5);
        Flush(*f);
        f->CloseDataFile();
        f = OpenExisting();
        EXPECT_EQ(f->Header().VersionStamp(), 20400);
        EXPECT_EQ(f->FieldDefs()[size_t(n) - 1].Name, "F" + std::to_string(n)) << n;
    }
    // 256 x 768 is a whole multiple of 64 KiB: stored plain even when stamped.
    std::vector<uint8_t> disk = ReadWholeFile(Path());
    // The first definition is readable without the cipher: field number 1, a name of length 2, and
    // its first letter.
    EXPECT_EQ(GetU16(&disk[127]), 1);
    EXPECT_EQ(disk[127 + 2], 2);
    EXPECT_EQ(disk[127 + 3], 'F');
}

TEST_F(DataFileTest, LockRegionsSitAtTheirOffsets)
{
    auto f = Create(AutoIncAndString());
    Flush(*f);
    ASSERT_TRUE(f->LockTableWriteRegion());
    ASSERT_TRUE(f->LockRecordRegion(1));
    // The registry refuses an overlapping region of the same object, which
    // shows where each lock lies.
    EXPECT_FALSE(f->LockRegion(0x7FFFFFFF, 1));
    EXPECT_FALSE(f->LockRegion(2147483645, 1));
    EXPECT_TRUE(f->UnlockRecordRegion(1));
    // A region can be released once; a second attempt reports false and does not throw.
    EXPECT_FALSE(f->UnlockRecordRegion(1));
    EXPECT_TRUE(f->UnlockTableWriteRegion());
}

} // namespace
} // namespace tabula
