// A table's three files are outside bytes like any other: a user copies
// them from elsewhere, a disk damages them. Whatever they hold, opening,
// walking, reading every field and BLOB, key search, locate, verify and
// repair must end in a numbered engine error or succeed; never a crash, a
// hang or a read past a buffer. And what a repair leaves behind, a verify
// must find sound.
//
// Input: the .DAT, .IDX and .BLB files of table FUZZ, each behind its
// length:
//
//   offset  size  contents
//   ------  ----  ---------------------------------------------------------
//        0     4  uint32 n1: length of the .DAT file
//        4     4  uint32 n2: length of the .IDX file
//        8     4  uint32 n3: length of the .BLB file; 0 = no .BLB file
//       12    n1  .DAT bytes   (each length is cut to the bytes that are there)
//        .    n2  .IDX bytes
//        .    n3  .BLB bytes
//
// The files are made as in-memory files of the "MEMORY" directory.
//
// Seeds: run the target with TABULA_TABLE_SEEDS=<directory> in the
// environment and it writes its seed tables there and exits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/CursorValues.h"
#include "engine/DataCursor.h"
#include "engine/DataDirectory.h"
#include "engine/DataSession.h"
#include "engine/Maintenance.h"
#include "errors/EngineError.h"
#include "os/LittleEndian.h"
#include "storage/FieldCodec.h"
#include "storage/FileHandler.h"
#include "storage/FileList.h"

using namespace tabula;

namespace {

// The order is that of the three lengths in the input: index i here goes with the length at offset
// 4 * i, both when seeds are written and when inputs are read.
const char *const kExtensions[] = {".DAT", ".IDX", ".BLB"};
// Each session gets this password, and the encrypted seed is made with it, so inputs grown from
// that seed can get past the encryption.
const char *const kPassword = "fuzz";
// Limits each walk through the records, so that damaged page links forming a ring cannot keep it
// going for ever.
constexpr int kMaxSteps = 4096;
// Limits the buffer for one BLOB, whose claimed size comes from the input and may be enormous.
constexpr int64_t kMaxBlobRead = 1 << 20;

std::string FileName(const char *extension) { return std::string("FUZZ") + extension; }

// The in-memory files outlive the session that used them, so they are removed both before and
// after each use. Without that, an input with no .BLB part could meet the .BLB file of an earlier
// one.
void RemoveFiles()
{
    for (const char *ext : kExtensions)
        if (TFileHandler::FileExists(FileName(ext), true))
            TFileList::Instance().DeleteFile(FileName(ext), true);
}

// Size 0 still creates the file, just with nothing in it. The lock is held for the write alone and
// is released before Close.
void WriteMemoryFile(const std::string &name, const uint8_t *data, size_t size)
{
    TFileHandler file(name, true);
    file.CreateFile();
    if (size > 0) {
        TFileLockGuard guard(file);
        file.Seek(0, soFromBeginning);
        file.Write(data, int64_t(size));
    }
    file.Close();
}

// A file that does not exist reads as an empty string, which gives a table without BLOBs a length
// of 0 in its seed.
std::string ReadMemoryFile(const std::string &name)
{
    if (!TFileHandler::FileExists(name, true))
        return {};
    TFileHandler file(name, true);
    file.Open();
    std::string bytes(size_t(file.FileSize()), '\0');
    {
        TFileLockGuard guard(file);
        file.Seek(0, soFromBeginning);
        file.Read(bytes.data(), int64_t(bytes.size()), true);
    }
    file.Close();
    return bytes;
}

// Runs f and turns an engine error into false, since that is an acceptable outcome for damaged
// files. Other exceptions are not caught here and leave the fuzz target as failures.
template <class F>
bool Guarded(F &&f)
{
    try {
        f();
        return true;
    } catch (const ETabulaEngineError &) {
        return false;
    }
}

// Every field of the record in buf, and every BLOB in full (up to a limit).
void ReadRecord(TDataCursor &c, std::vector<uint8_t> &buf)
{
    for (uint16_t n = 1; n <= c.FieldCount(); ++n) {
        const TFieldDef &def = c.FieldDef(n);
        std::vector<uint8_t> value(NativeValueSize(def) + 1);
        FetchFieldValue(buf.data(), buf.size(), def, value.data());
        // Ordinary fields are done at this point. A BLOB that will not open is skipped as well, so
        // CloseBlob below is reached just for those that did open.
        if (!def.IsBlob() || c.OpenBlob(n, buf.data(), TBlobOpenMode::Read) != 0)
            continue;
        int64_t size = 0;
        if (c.BlobSize(n, buf.data(), size) == 0 && size > 0) {
            // A BLOB claiming 5 MiB is read for its first 1 MiB, so a false size cannot force a
            // huge allocation.
            std::vector<uint8_t> bytes(size_t(std::min(size, kMaxBlobRead)));
            int64_t got = 0;
            c.ReadBlob(n, buf.data(), 0, int64_t(bytes.size()), bytes.data(), got);
        }
        c.CloseBlob(n, buf.data());
    }
}

// Walks forward reading everything, walks back, jumps by ordinal and bookmark, then searches with
// values from the first record found. Most results are ignored because the calls themselves are
// being exercised; an engine error thrown on the way ends the walk in the caller's Guarded.
void Navigate(TDataCursor &c)
{
    std::vector<uint8_t> buf(c.RecordSize());
    std::vector<uint8_t> first;
    c.First();
    for (int i = 0; i < kMaxSteps && c.GetNext(buf.data()) == 0; ++i) {
        ReadRecord(c, buf);
        if (first.empty())
            first = buf;
    }
    c.Last();
    // The body is empty because stepping backwards is the whole point; the fields were read on the
    // way forward.
    for (int i = 0; i < kMaxSteps && c.GetPrior(buf.data()) == 0; ++i) {
    }
    const int32_t count = c.RecordCount();
    // Aims at the middle: 5 records give ordinal 3, and an empty table gives 1.
    c.MoveToOrdinal(count / 2 + 1);
    if (c.GetCurrent(buf.data()) == 0) {
        std::vector<uint8_t> bookmark(c.BookmarkSize());
        c.GetBookmark(bookmark.data());
        // Moves away first, so that GotoBookmark has to find its way back to the record.
        c.First();
        c.GotoBookmark(bookmark.data(), false);
    }
    c.RecordNumber();
    // Without a record from the forward walk there are no values to search for.
    if (first.empty())
        return;

    c.FindKey(first.data(), false, 0, true, 0, nullptr);
    for (uint16_t n = 1; n <= c.FieldCount(); ++n) {
        const TFieldDef &def = c.FieldDef(n);
        if (!def.IsString())
            continue;
        // The zero fill and the extra byte guarantee a terminating NUL for the assign below, even
        // if the fetched text fills its whole size.
        std::vector<uint8_t> value(NativeValueSize(def) + 1, 0);
        FetchFieldValue(first.data(), first.size(), def, value.data());
        TLocateField field;
        field.FieldNumber = n;
        field.Value.assign(reinterpret_cast<const char *>(value.data()));
        // Two characters are enough for a partial match: "apple0" is searched as "ap".
        if (field.Value.size() > 2)
            field.Value.resize(2);
        TLocateOptions options;
        options.CaseInsensitive = true;
        options.Partial = true;
        c.Locate({field}, options);
        c.LocateByFilter({field}, options);
        // One string field is enough, so the two searches run at most once per walk.
        break;
    }
}

// Runs a verify or a repair on a cursor that has not been opened and returns the lines it logged.
// Engine errors pass through to the caller, so callers wrap it in Guarded.
std::vector<std::string> Maintain(TDataDirectory &dir, bool verifyOnly)
{
    TDataCursor c(dir);
    c.SetTableName("FUZZ");
    c.SetExclusive(true);
    std::vector<std::string> lines;
    c.SetLogCallback([&](const std::string &line) { lines.push_back(line); });
    RepairTable(c, verifyOnly);
    return lines;
}

// Takes the table through its life in order: walk, upgrade, verify, repair, verify again, walk
// again. Each step has its own Guarded, so an error in one does not stop the next, and its own
// cursor, which is gone before the next asks for exclusive use. The files are not restored in
// between, so later steps see what earlier ones changed.
void Exercise(TDataDirectory &dir)
{
    Guarded([&] {
        TDataCursor c(dir);
        c.SetTableName("FUZZ");
        c.SetExclusive(true);
        c.Open();
        Navigate(c);
    });
    Guarded([&] {
        TDataCursor c(dir);
        c.SetTableName("FUZZ");
        c.SetExclusive(true);
        UpgradeTable(c);
    });
    Guarded([&] { Maintain(dir, true); });

    bool repaired = false;
    Guarded([&] {
        Maintain(dir, false);
        repaired = true;
    });
    // A repair that ended in an engine error promises nothing about the files, so there is nothing
    // more to check.
    if (!repaired)
        return;
    std::vector<std::string> after;
    // Soundness is judged by the log: exactly two lines count as sound. With another number the
    // lines are printed, to show what was found, and the run aborts.
    if (Guarded([&] { after = Maintain(dir, true); }) && after.size() != 2) {
        for (const std::string &line : after)
            std::fprintf(stderr, "after repair: %s\n", line.c_str());
        std::abort();
    }
    Guarded([&] {
        TDataCursor c(dir);
        c.SetTableName("FUZZ");
        c.SetExclusive(true);
        c.Open();
        Navigate(c);
    });
}

// --- seeds ---------------------------------------------------------------------

TFieldDef Field(uint16_t number, const char *name, uint8_t type, uint8_t size = 0, uint8_t subType = 0)
{
    TFieldDef d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    return d;
}

TIndexDefinition Index(const char *name, std::vector<uint16_t> fields, bool unique = true, bool caseInsensitive = false,
                       uint8_t compression = 0)
{
    TIndexDefinition d;
    d.Name = name;
    d.FieldNumbers = std::move(fields);
    // Sized from d.FieldNumbers, as fields has just been moved from. The two lists must stay
    // equally long, one flag per field, here all ascending.
    d.FieldDescending.assign(d.FieldNumbers.size(), false);
    d.Unique = unique;
    d.CaseInsensitive = caseInsensitive;
    d.Compression = compression;
    return d;
}

// Values[n - 1] belongs to field n. The list may be shorter than the table's fields, and those
// beyond its end stay as a new record has them.
struct TSeedRecord {
    std::vector<std::string> Values; // by field, as text; "" = NULL
    std::string Blob;                // for the first BLOB field
};

void InsertSeedRecord(TDataCursor &c, const TSeedRecord &r)
{
    std::vector<uint8_t> buf(c.RecordSize());
    c.InitNewRecord(buf.data());
    uint16_t blobField = 0;
    for (uint16_t n = 1; n <= c.FieldCount(); ++n) {
        const TFieldDef &def = c.FieldDef(n);
        if (def.IsBlob()) {
            if (blobField == 0)
                blobField = n;
            continue;
        }
        // A skipped field keeps what InitNewRecord put there; an auto-increment number is left to
        // the engine.
        if (n > r.Values.size() || r.Values[n - 1].empty() || def.IsAutoInc())
            continue;
        std::vector<uint8_t> native;
        if (!ValueFromText(def, r.Values[n - 1], native))
            continue;
        // StoreFieldValue is given no length, so a short conversion is padded with zeros to the
        // field's full native size before its pointer is passed.
        native.resize(std::max(native.size(), NativeValueSize(def)), 0);
        StoreFieldValue(buf.data(), buf.size(), def, native.data());
    }
    // The BLOB calls work through the record buffer, so they have to come before that buffer is
    // inserted.
    if (blobField != 0 && !r.Blob.empty()) {
        c.OpenBlob(blobField, buf.data(), TBlobOpenMode::ReadWrite);
        c.WriteBlob(blobField, buf.data(), 0, int64_t(r.Blob.size()), reinterpret_cast<const uint8_t *>(r.Blob.data()));
    }
    c.InsertRecord(buf.data(), true);
}

// Makes a real table in memory, fills it, and joins its files into one input in the layout the
// fuzz target reads. The cursor is closed and the session gone before the files are read back. A
// deleteEvery of 0 deletes nothing.
void WriteSeed(const std::string &directory, const char *name, const TCreateTableParams &params,
               const std::vector<TSeedRecord> &records, int deleteEvery = 0)
{
    RemoveFiles();
    {
        TDataSession session;
        session.AddPassword(kPassword);
        TDataDirectory *dir = session.OpenDirectory("MEMORY", "");
        TDataCursor c(*dir);
        c.SetTableName("FUZZ");
        c.SetExclusive(true);
        c.CreateTable(params);
        c.Open();
        for (const TSeedRecord &r : records)
            InsertSeedRecord(c, r);
        if (deleteEvery > 0) {
            std::vector<uint8_t> buf(c.RecordSize());
            c.First();
            // i counts the records GetNext has returned, so deleteEvery = 4 deletes on the 4th,
            // 8th and 12th read.
            for (int i = 1; c.GetNext(buf.data()) == 0; ++i)
                if (i % deleteEvery == 0) {
                    c.DeleteRecord(buf.data(), true);
                    c.GetPrior(buf.data());
                }
        }
        c.Close();
        session.ReleaseDirectory(dir);
    }
    std::string files[3];
    std::string out(12, '\0');
    for (int i = 0; i < 3; ++i) {
        files[i] = ReadMemoryFile(FileName(kExtensions[i]));
        PutU32(reinterpret_cast<uint8_t *>(out.data()) + 4 * i, uint32_t(files[i].size()));
    }
    for (const std::string &f : files)
        out += f;
    RemoveFiles();
    // The stream does not create directories, so the target directory must already exist.
    std::ofstream(directory + "/" + name, std::ios::binary) << out;
    std::fprintf(stderr, "seed %s: %zu bytes\n", name, out.size());
}

// The number makes each word distinct although the stems repeat: Word(1) is "Banana1" and Word(9)
// is "Banana9". The stems mix letter cases to give case-insensitive indexes some work.
std::string Word(int i)
{
    static const char *const kStems[] = {"apple", "Banana", "cherry", "date", "Elder", "fig", "grape", "HAZEL"};
    return std::string(kStems[i % 8]) + std::to_string(i);
}

void WriteSeeds(const std::string &directory)
{
    {
        TCreateTableParams p;
        p.Fields = {Field(1, "Word", ft::String, 50), Field(2, "Description", ft::Blob, 0, fst::BlobFirst)};
        p.PrimaryIndex.FieldNumbers = {1};
        WriteSeed(directory, "dict-empty", p, {});
        std::vector<TSeedRecord> words;
        // Every third word gets a BLOB, growing from 40 bytes at i = 0 to 940, 1840 and 2740 at i
        // = 3, 6 and 9. The other words have none.
        for (int i = 0; i < 12; ++i)
            words.push_back({{Word(i)}, i % 3 == 0 ? std::string(40 + 300 * i, char('a' + i)) : std::string()});
        WriteSeed(directory, "dict-words", p, words, 4);
        p.Encrypted = true;
        p.Password = kPassword;
        WriteSeed(directory, "dict-encrypted", p, {words.begin(), words.begin() + 5});
    }
    {
        // Insertion order only: no primary key fields.
        TCreateTableParams p;
        p.PrimaryMayBeEmpty = true;
        p.Fields = {Field(1, "Short", ft::String, 30), Field(2, "Long", ft::String, 50)};
        WriteSeed(
            directory, "autocomplete-no-key", p,
            {{{"btw", "by the way"}, ""}, {{"asap", "as soon as possible"}, ""}, {{"fyi", "for your information"}, ""}},
            2);
    }
    {
        // Two levels of pages in both indexes, a compressed case-insensitive
        // secondary, an auto-increment field.
        TCreateTableParams p;
        p.Fields = {Field(1, "Id", ft::Integer, 0, fst::AutoInc), Field(2, "Name", ft::String, 40),
                    Field(3, "Count", ft::SmallInt)};
        p.PrimaryIndex.FieldNumbers = {2};
        p.SecondaryIndexes = {Index("ByCount", {3, 2}, false, true, 3)};
        std::vector<TSeedRecord> rows;
        // Row 20 is "Elder20-xxx" with count 6. Counts repeat every 7 rows, which is why the index
        // on them is not unique, while the names stay distinct for the primary key.
        for (int i = 0; i < 180; ++i)
            rows.push_back({{"", Word(i) + "-" + std::string(size_t(i % 17), 'x'), std::to_string(i % 7)}, ""});
        WriteSeed(directory, "two-levels", p, rows, 9);
    }
    {
        TCreateTableParams p;
        p.LanguageID = 0x0419;
        p.Fields = {Field(1, "Word", ft::String, 20), Field(2, "Note", ft::Blob, 0, fst::BlobFirst)};
        p.PrimaryIndex.FieldNumbers = {1};
        p.SecondaryIndexes = {Index("NoCase", {1}, false, true, 1)};
        // The 200-byte note below cannot fit in fewer than four blocks of this size, so reading it
        // has to cross from block to block.
        p.BlobBlockSize = 64;
        WriteSeed(directory, "russian-small-blocks", p,
                  {{{"\xE0\xE1\xE2"}, std::string(200, 'n')}, {{"\xC0\xC1"}, "x"}, {{"\xB8\xE6"}, ""}});
    }
    {
        TCreateTableParams p;
        p.Fields = {Field(1, "Key", ft::Word),
                    Field(2, "When", ft::Date),
                    Field(3, "At", ft::Time),
                    Field(4, "Stamp", ft::DateTime),
                    Field(5, "Flag", ft::Boolean),
                    Field(6, "Ratio", ft::Float),
                    Field(7, "Price", ft::Float, 0, fst::Money),
                    Field(8, "Amount", ft::Bcd),
                    Field(9, "Raw", ft::Bytes, 6),
                    Field(10, "Var", ft::VarBytes, 9),
                    Field(11, "Big", ft::Integer32),
                    Field(12, "Small", ft::SmallInt),
                    Field(13, "Blob", ft::Blob, 0, fst::BlobFirst)};
        p.PrimaryIndex.FieldNumbers = {1};
        p.SecondaryIndexes = {Index("ByWhen", {2, 3}, false, false, 2), Index("ByPrice", {7, 8, 6}, false)};
        // The keys go in as 7, 9, 8, so the last one lands between the other two. That record has
        // nothing but its key, which leaves the other columns, indexed ones included, without a
        // value.
        WriteSeed(directory, "field-types", p,
                  {{{"7", "2024-01-31", "12:30:00", "2024-01-31 12:30:00", "TRUE", "2.5", "19.99", "1234.5678",
                     "abcdef", "xyz", "123456", "-5"},
                    "blob"},
                   {{"9", "1999-12-31", "00:00:01", "", "FALSE", "-1e300", "0", "-0.0001", "", "", "-1", "32767"}, ""},
                   {{"8"}, ""}});
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *seeds = std::getenv("TABULA_TABLE_SEEDS")) {
        WriteSeeds(seeds);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Too short for the three lengths. Returning here also keeps size - at below from wrapping
    // around.
    if (size < 12)
        return 0;
    size_t lengths[3];
    size_t at = 12;
    for (int i = 0; i < 3; ++i) {
        // Each length is cut to what is left, so at never passes size. With 100 bytes and lengths
        // 60, 50 and 10, the parts become 60, 28 and 0.
        lengths[i] = std::min<size_t>(GetU32(data + 4 * i), size - at);
        at += lengths[i];
    }
    RemoveFiles();
    at = 12;
    for (int i = 0; i < 3; ++i) {
        // The .DAT and .IDX files are made even when empty, so that empty ones are tried too; a
        // .BLB of length 0 is left out altogether.
        if (i < 2 || lengths[i] > 0)
            WriteMemoryFile(FileName(kExtensions[i]), data + at, lengths[i]);
        at += lengths[i];
    }
    {
        TDataSession session;
        session.AddPassword(kPassword);
        TDataDirectory *dir = session.OpenDirectory("MEMORY", "");
        Exercise(*dir);
        // The directory is released and the session ends before the files are removed, so nothing
        // still uses them by then.
        session.ReleaseDirectory(dir);
    }
    RemoveFiles();
    return 0;
}
