// Changes through a cursor: refused duplicates leave nothing behind, slots
// are reused or appended, the cursor's place after a delete, BLOB-only
// edits, freed BLOB blocks, value checks and defaults, another process's
// change under an edit, and the checks of a new table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../os/ChildProcess.h"
#include "CursorTestSupport.h"
#include "TempDir.h"

using namespace cursortest;

namespace {

// Replaces the whole BLOB of field 2 for the record held in buf. The BLOB stays open on return, so
// the caller has to finish with InsertRecord or ModifyRecord on the same buffer. A failed ASSERT
// returns from this helper only; the calling code runs on with the test marked as failed.
void WriteDescription(TDataCursor &c, std::vector<uint8_t> &buf, const std::string &text)
{
    ASSERT_EQ(c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite), 0);
    // Truncated before the write, so that a shorter text cannot keep the tail of a longer one.
    // With an empty text this is the whole edit.
    ASSERT_EQ(c.TruncateBlob(2, buf.data(), 0), 0);
    if (!text.empty()) {
        ASSERT_EQ(c.WriteBlob(2, buf.data(), 0, int64_t(text.size()), reinterpret_cast<const uint8_t *>(text.data())),
                  0);
    }
}

std::string ReadDescription(TDataCursor &c)
{
    std::vector<uint8_t> buf(c.RecordSize());
    if (c.GetCurrent(buf.data()) != 0 || c.OpenBlob(2, buf.data(), TBlobOpenMode::Read) != 0)
        return "<none>";
    int64_t size = 0;
    c.BlobSize(2, buf.data(), size);
    std::string out(size_t(size), '\0');
    int64_t got = 0;
    c.ReadBlob(2, buf.data(), 0, size, reinterpret_cast<uint8_t *>(out.data()), got);
    c.CloseBlob(2, buf.data());
    return out;
}

} // namespace

// The description is written before the insert is refused, so the refusal has to undo BLOB work as
// well as the record. The table is a shared one on disk, where the files can be compared byte for
// byte and the locks can be asked about.
TEST(CursorUpdate, DuplicateWordChangesNothingAndHoldsNoLock)
{
    TempDir dir;
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict", false);
    Insert(c, "apple");
    Insert(c, "pear");
    // Taken after the two accepted inserts. Comparing whole files covers the headers too, so even
    // a moved counter or a longer file would show.
    const std::string dat = FileBytes(dir.File("Dict.DAT")), idx = FileBytes(dir.File("Dict.IDX")),
                      blb = FileBytes(dir.File("Dict.BLB"));
    std::vector<uint8_t> buf = NewRecord(c, "apple");
    WriteDescription(c, buf, "a second apple");
    try {
        c.InsertRecord(buf.data(), true);
        FAIL() << "duplicate accepted";
    } catch (const ETabulaEngineError &e) {
        EXPECT_EQ(e.Code(), err::DuplicateKey);
        EXPECT_NE(std::string(e.what()).find("index '' of table 'Dict.DAT'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(c.RecordCount(), 2);
    EXPECT_EQ(FileBytes(dir.File("Dict.DAT")), dat);
    EXPECT_EQ(FileBytes(dir.File("Dict.IDX")), idx);
    EXPECT_EQ(FileBytes(dir.File("Dict.BLB")), blb);
    TDataTable &t = *c.Table();
    EXPECT_FALSE(t.WriteLockHeld());
    EXPECT_FALSE(t.ReadLockHeld());
    // Records 1 and 2 exist; 3 is the slot the refused record would have been appended to.
    for (int32_t r = 1; r <= 3; ++r)
        EXPECT_FALSE(t.HoldsRecordLock(r)) << r;
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"apple", "pear"}));
}

// With a primary key the order comes from the key, so a new record may take a freed slot. Without
// one the order is the record number, and filling a gap would put a new record among older ones.
// Here "one", "two" and "three" take slots 1 to 3 and deleting "two" frees slot 2: "four" then
// gets slot 2 with the key and slot 4 without it.
TEST(CursorUpdate, DeletedSlotIsReusedOnlyWithAPrimaryKey)
{
    for (bool withKey : {true, false}) {
        SCOPED_TRACE(withKey ? "primary key" : "no primary key");
        TTableEnv env;
        env.Create("Slots", DictParams(withKey));
        TDataCursor &c = env.Open("Slots");
        for (const char *w : {"one", "two", "three"})
            Insert(c, w);
        std::vector<uint8_t> buf(c.RecordSize());
        c.First();
        // The body is empty because the condition does the stepping; the loop ends with the cursor
        // on "two" and its record in buf.
        while (c.GetNext(buf.data()) == 0 && WordOf(c, buf.data()) != "two") {
        }
        // Kept before the delete, which moves the cursor to another record.
        const int32_t freed = c.PhysicalRecordNumber();
        c.DeleteRecord(buf.data(), true);
        Insert(c, "four");
        EXPECT_EQ(c.PhysicalRecordNumber(), withKey ? freed : 4);
        EXPECT_EQ(c.RecordCount(), 3);
        if (!withKey) { // record-number order is insertion order, both ways
            EXPECT_EQ(Walk(c), (std::vector<std::string>{"one", "three", "four"}));
            EXPECT_EQ(WalkBack(c), (std::vector<std::string>{"four", "three", "one"}));
            // Ordinals count existing records and skip the gap: ordinals 1, 2, 3 are now slots 1,
            // 3, 4. Ordinal 2 is therefore "three" in slot 3.
            c.MoveToOrdinal(2);
            EXPECT_EQ(CurrentWord(c), "three");
            EXPECT_EQ(c.RecordNumber(), 2);
            EXPECT_EQ(c.PhysicalRecordNumber(), 3);
        }
    }
}

// Deleting "bee" at position 2 moves "cat" up into that position, so the record number stays 2
// while the count drops from 4 to 3.
TEST(CursorUpdate, DeleteLeavesTheCursorOnTheFollowingRecord)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    for (const char *w : {"ant", "bee", "cat", "dog"})
        Insert(c, w);
    std::vector<uint8_t> buf(c.RecordSize());
    c.MoveToOrdinal(2);
    // DeleteRecord is given the record's image, so the buffer is filled from the current record
    // first.
    ASSERT_EQ(c.GetCurrent(buf.data()), 0);
    c.DeleteRecord(buf.data(), true);
    EXPECT_EQ(c.RecordCount(), 3);
    EXPECT_EQ(CurrentWord(c), "cat");
    EXPECT_EQ(c.RecordNumber(), 2);
    // The last record: nothing follows, the cursor goes to the one before.
    c.Last();
    // Last stands behind the last record; this step puts the cursor on "dog" and fills buf with
    // it.
    c.GetPrior(buf.data());
    c.DeleteRecord(buf.data(), true);
    EXPECT_EQ(CurrentWord(c), "cat");
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"ant", "cat"}));
}

// The change counters in the two file headers tell which file an edit touched. An edit that leaves
// the key alone must move only the data file's counter, while a changed word must move the index's
// counter as well.
TEST(CursorUpdate, ModifyingOnlyTheDescriptionLeavesTheIndexAlone)
{
    TempDir dir;
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict", false);
    Insert(c, "word");
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    ASSERT_EQ(c.GetNext(buf.data()), 0);
    // Passing true takes the record lock for the edit. ModifyRecord gives it up again, which is
    // checked after the edit.
    ASSERT_EQ(c.GetCurrent(buf.data(), true), 0);
    const int32_t indexCounter = c.Table()->IndexFile().Header().ChangeCounter();
    const int32_t dataCounter = c.Table()->DataFile().Header().ChangeCounter();
    WriteDescription(c, buf, "a meaning");
    c.ModifyRecord(buf.data(), true, true);
    EXPECT_EQ(c.Table()->IndexFile().Header().ChangeCounter(), indexCounter);
    EXPECT_NE(c.Table()->DataFile().Header().ChangeCounter(), dataCounter);
    EXPECT_FALSE(c.Table()->HoldsRecordLock(c.PhysicalRecordNumber()));
    EXPECT_EQ(ReadDescription(c), "a meaning");

    // Changing the word itself does move the index counter.
    ASSERT_EQ(c.GetCurrent(buf.data(), true), 0);
    // NewRecord knows nothing of the stored row, so two parts are carried over from buf. The 9
    // bytes at field 2, flag byte first, keep the record tied to its description; the header bytes
    // make the buffer stand for the record just read and not for a new one.
    std::vector<uint8_t> renamed = NewRecord(c, "ward");
    std::memcpy(renamed.data() + c.FieldDef(2).Offset, buf.data() + c.FieldDef(2).Offset, 9);
    std::memcpy(renamed.data(), buf.data(), kRecordHeaderSize);
    c.ModifyRecord(renamed.data(), true, true);
    // indexCounter still dates from before the first edit, which was shown not to move it, so the
    // difference comes from the new word alone.
    EXPECT_NE(c.Table()->IndexFile().Header().ChangeCounter(), indexCounter);
    EXPECT_EQ(Walk(c), std::vector<std::string>{"ward"});
}

// FreeHead is 0 while the BLOB file has no free block. Cutting 3000 bytes down to nothing must put
// blocks on the free list and leave the field null, with a zero at the start of its value.
TEST(CursorUpdate, TruncatedDescriptionFreesItsBlocks)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    std::vector<uint8_t> buf = NewRecord(c, "long");
    WriteDescription(c, buf, std::string(3000, 'x'));
    c.InsertRecord(buf.data(), true);
    ASSERT_EQ(ReadDescription(c), std::string(3000, 'x'));
    EXPECT_EQ(c.Table()->BlobFile().Header().FreeHead(), 0);

    ASSERT_EQ(c.GetCurrent(buf.data(), true), 0);
    WriteDescription(c, buf, "");
    c.ModifyRecord(buf.data(), true, true);
    // Read again from the table, so the checks below look at the stored record and not at the
    // edited buffer.
    ASSERT_EQ(c.GetCurrent(buf.data()), 0);
    const TFieldDef &d = c.FieldDef(2);
    EXPECT_EQ(buf[d.Offset], kFieldNull);
    EXPECT_EQ(GetI32(buf.data() + d.ValueOffset()), 0);
    EXPECT_NE(c.Table()->BlobFile().Header().FreeHead(), 0);
    EXPECT_EQ(ReadDescription(c), "");
}

TEST(CursorUpdate, ValueChecksAndDefaults)
{
    TTableEnv env;
    TCreateTableParams p;
    // With empty key values allowed, the refusal of a missing Name below comes from the field's
    // own Required flag.
    p.PrimaryMayBeEmpty = true;
    TFieldDef name = StringField(1, "Name", 20);
    name.Required = true;
    TFieldDef age = IntField(2, "Age");
    // Limits and the default are given as text even for an integer field; the default arrives in
    // the record as the 32-bit value 18.
    age.MinValue = "0";
    age.MaxValue = "150";
    age.DefaultValue = "18";
    p.Fields = {name, age};
    p.PrimaryIndex.FieldNumbers = {1};
    env.Create("People", p);
    TDataCursor &c = env.Open("People");
    const TFieldDef &ageDef = c.FieldDef(2);

    std::vector<uint8_t> buf(c.RecordSize());
    c.InitNewRecord(buf.data());
    EXPECT_EQ(buf[ageDef.Offset], kFieldHasValue);
    EXPECT_EQ(GetI32(buf.data() + ageDef.ValueOffset()), 18);
    // InitNewRecord filled only Age, which has a default. Name is still without a value, so the
    // insert is refused.
    EXPECT_EQ(CodeOf([&] { c.InsertRecord(buf.data(), true); }), err::ValueRequired);

    struct Case {
        int32_t age;
        uint16_t code;
    };
    // The limits themselves are allowed values: -1 lies below 0, 151 above 150, and 150 passes.
    // The expected code 0 stands for an insert that raised no error.
    for (const Case &k : {Case{-1, err::BelowMinimum}, Case{151, err::AboveMaximum}, Case{150, 0}}) {
        std::vector<uint8_t> r = buf;
        // Each case gets its own key ("n-1", "n151", "n150"), so neither a missing nor a duplicate
        // name can be the reason for a refusal.
        const std::string who = "n" + std::to_string(k.age);
        StoreFieldValue(r.data(), r.size(), c.FieldDef(1), reinterpret_cast<const uint8_t *>(who.c_str()));
        uint8_t v[4];
        PutI32(v, k.age);
        StoreFieldValue(r.data(), r.size(), ageDef, v);
        EXPECT_EQ(CodeOf([&] { c.InsertRecord(r.data(), true); }), k.code) << k.age;
    }
    EXPECT_EQ(c.RecordCount(), 1);
}

// The two processes take turns through the pipe: this one reads the record, the child changes it,
// and only then does this one try to lock it. The child is started before any table is open here
// and waits for 'g', so its change cannot come before the first read. Its exit codes 2 and 3 tell
// a wrong signal from a failed read.
TEST(CursorUpdate, EditOfARecordAnotherProcessChangedFails)
{
    TempDir dir;
    TChildProcess child([&](const TChildPipe &pipe) {
        if (pipe.Receive() != 'g')
            return 2;
        TTableEnv env(dir.Path());
        TDataCursor &c = env.Open("Dict", false);
        std::vector<uint8_t> buf(c.RecordSize());
        c.First();
        if (c.GetNext(buf.data()) != 0 || c.GetCurrent(buf.data(), true) != 0)
            return 3;
        WriteDescription(c, buf, "changed elsewhere");
        c.ModifyRecord(buf.data(), true, true);
        // Closed before 'd' is sent, so the parent goes on only when the child is done with the
        // table.
        c.Close();
        pipe.Send('d');
        return 0;
    });
    TTableEnv env(dir.Path());
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict", false);
    Insert(c, "shared");
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    ASSERT_EQ(c.GetNext(buf.data()), 0);
    child.Send('g');
    ASSERT_EQ(child.Receive(), 'd');
    ASSERT_EQ(child.Wait(), 0);
    // Locking compares the stored record with the one this cursor read earlier. They differ, so
    // the call fails, and the lock must not be left behind.
    EXPECT_EQ(CodeOf([&] { c.GetCurrent(buf.data(), true); }), err::RecordChanged);
    EXPECT_FALSE(c.Table()->HoldsRecordLock(c.PhysicalRecordNumber()));
    // Read again, the edit goes through.
    ASSERT_EQ(c.GetCurrent(buf.data()), 0);
    EXPECT_EQ(c.GetCurrent(buf.data(), true), 0);
    // No ModifyRecord follows this lock, so it is released by hand.
    c.UnlockCurrent();
    EXPECT_EQ(ReadDescription(c), "changed elsewhere");
}

// Each case spoils valid parameters in one respect and expects the matching code. A refused
// creation must also leave no table in the directory.
TEST(CursorUpdate, NewTableChecks)
{
    TTableEnv env;
    env.Create("Exists", DictParams());
    struct Case {
        const char *what;
        std::function<void(TCreateTableParams &)> change;
        const char *name;
        uint16_t code;
    };
    const Case cases[] = {
        {"index on a BLOB", [](TCreateTableParams &p) { p.PrimaryIndex.FieldNumbers = {2}; }, "T1",
         err::InvalidIndexFieldType},
        {"string of 251", [](TCreateTableParams &p) { p.Fields[0].Size = 251; }, "T2", err::InvalidFieldDef},
        {"existing table", [](TCreateTableParams &) {}, "Exists", err::TableExists},
        {"index field outside the table", [](TCreateTableParams &p) { p.PrimaryIndex.FieldNumbers = {3}; }, "T3",
         err::InvalidIndexField},
        {"secondary name not a letter",
         [](TCreateTableParams &p) {
             TIndexDefinition s;
             s.Name = "1st";
             s.FieldNumbers = {1};
             p.SecondaryIndexes.push_back(s);
         },
         "T4", err::InvalidIndexName},
        {"secondary names equal",
         [](TCreateTableParams &p) {
             TIndexDefinition s;
             s.Name = "ByWord";
             s.FieldNumbers = {1};
             // Both start as the same definition and the second is then renamed. " byword " equals
             // "ByWord" once spaces are trimmed and case is ignored, so the pair counts as a
             // duplicate.
             p.SecondaryIndexes = {s, s};
             p.SecondaryIndexes[1].Name = " byword ";
         },
         "T5", err::IndexExists},
    };
    for (const Case &k : cases) {
        TCreateTableParams p = DictParams();
        k.change(p);
        // A new cursor for each case, so nothing carries over from an earlier refusal.
        TDataCursor c(env.Directory());
        c.SetTableName(k.name);
        c.SetExclusive(true);
        EXPECT_EQ(CodeOf([&] { c.CreateTable(p); }), k.code) << k.what;
        // "Exists" was created at the start and is rightly still there, so only the other names
        // are looked up.
        if (std::string(k.name) != "Exists") {
            EXPECT_FALSE(env.Directory().HasTable(k.name, true)) << k.what;
        }
    }
    // The parameters are valid here; the cursor is refused because it was never set exclusive.
    TDataCursor shared(env.Directory());
    shared.SetTableName("T6");
    EXPECT_EQ(CodeOf([&] { shared.CreateTable(DictParams()); }), err::MustBeExclusive);
}

TEST(CursorUpdate, DeletingARecordFreesItsDescriptionForReuse)
{
    TTableEnv env;
    env.Create("Dict", DictParams());
    TDataCursor &c = env.Open("Dict");
    std::vector<uint8_t> buf = NewRecord(c, "first");
    WriteDescription(c, buf, std::string(5000, 'd'));
    c.InsertRecord(buf.data(), true);
    // The end of the BLOB file after the first description. The second one has the same length, so
    // if it goes into the freed blocks the file does not grow.
    const int32_t end = c.Table()->BlobFile().Header().EndOffset();
    ASSERT_EQ(c.GetCurrent(buf.data()), 0);
    c.DeleteRecord(buf.data(), true);
    buf = NewRecord(c, "second");
    WriteDescription(c, buf, std::string(5000, 'e'));
    c.InsertRecord(buf.data(), true);
    EXPECT_EQ(c.Table()->BlobFile().Header().EndOffset(), end);
    EXPECT_EQ(ReadDescription(c), std::string(5000, 'e'));
}
