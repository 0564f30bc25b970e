/*
 * Sets up the two-field table and moves words and descriptions between strings and raw record
 * buffers. A TTableEnv owns the session, the directory and the cursors it opens, so a test makes a
 * table first, then works through the references Open returns. The free functions take such a
 * cursor because the record size and field layout come from it. A record buffer is built by
 * NewRecord, optionally given a BLOB by SetDescription, and then posted through the same cursor.
 */
#pragma once
// A dictionary-shaped table for cursor tests: Word (string 50, the unique
// primary key) and Description (a BLOB), opened through one session and one
// directory, on disk or in memory.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "EngineErrorCode.h"
#include "engine/DataCursor.h"
#include "engine/DataDirectory.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "storage/FieldCodec.h"
#include "storage/Record.h"

namespace cursortest {

using namespace tabula;

inline TFieldDef StringField(uint16_t number, const std::string &name, uint8_t size)
{
    TFieldDef d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = ft::String;
    d.Size = size;
    return d;
}

inline TFieldDef BlobField(uint16_t number, const std::string &name)
{
    TFieldDef d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = ft::Blob;
    d.SubType = 22;
    return d;
}

inline TFieldDef IntField(uint16_t number, const std::string &name)
{
    TFieldDef d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = ft::Integer;
    return d;
}

inline TCreateTableParams DictParams(bool withPrimaryKey = true)
{
    TCreateTableParams p;
    p.PrimaryMayBeEmpty = true;
    // The numbers given here are the ones the key below and the BLOB helpers use: 1 is Word, 2 is
    // Description.
    p.Fields = {StringField(1, "Word", 50), BlobField(2, "Description")};
    if (withPrimaryKey)
        p.PrimaryIndex.FieldNumbers = {1};
    return p;
}

using testsupport::CodeOf;

// Cursors are held by pointer, so a reference from Open stays valid when later calls grow the
// vector; it ends with the environment.
class TTableEnv {
public:
    // An empty directory means "MEMORY".
    explicit TTableEnv(const std::string &directory = {})
    {
        dir_ = directory.empty() ? session_.OpenDirectory("MEMORY", "") : session_.OpenDirectory("Dict", directory);
    }
    // In-memory tables outlive the directory in the process's memory files;
    // the tables made here go with the environment.
    ~TTableEnv()
    {
        // The cursors were built on *dir_, so they go before the tables are deleted and the
        // directory is released.
        cursors_.clear();
        // Tables of a directory on disk are not deleted here; their files stay.
        if (dir_->IsMemory())
            for (const std::string &name : created_) {
                // The try is inside the loop so that one missing table does not keep the rest from
                // being deleted, and so that the engine's error does not leave the destructor.
                try {
                    dir_->DeleteTable(name, true);
                } catch (const ETabulaEngineError &) {
                    // renamed or deleted by the test itself
                }
            }
        session_.ReleaseDirectory(dir_);
    }

    TDataSession &Session() { return session_; }
    TDataDirectory &Directory() { return *dir_; }

    void Create(const std::string &name, const TCreateTableParams &params)
    {
        TDataCursor c(*dir_);
        c.SetTableName(name);
        c.SetExclusive(true);
        c.CreateTable(params);
        // Reached only when CreateTable did not throw, so a failed creation leaves no name to
        // delete.
        created_.push_back(name);
    }

    TDataCursor &Open(const std::string &name, bool exclusive = true)
    {
        // The cursor is stored before it is opened; if Open throws, it stays in the list until the
        // environment ends.
        cursors_.push_back(std::make_unique<TDataCursor>(*dir_));
        TDataCursor &c = *cursors_.back();
        c.SetTableName(name);
        c.SetExclusive(exclusive);
        c.Open();
        return c;
    }

private:
    TDataSession session_;
    TDataDirectory *dir_ = nullptr;
    std::vector<std::unique_ptr<TDataCursor>> cursors_;
    std::vector<std::string> created_;
};

// A table that outlives the environment that made it (TTableEnv::Create
// takes its tables away with it).
inline void CreateKept(TTableEnv &env, const TCreateTableParams &params)
{
    TDataCursor c(env.Directory());
    c.SetTableName("Dict");
    c.SetExclusive(true);
    c.CreateTable(params);
}

// The whole content of a file, empty when it cannot be read.
inline std::string FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> NewRecord(TDataCursor &c, const std::string &word)
{
    std::vector<uint8_t> buf(c.RecordSize());
    c.InitNewRecord(buf.data());
    std::string value = word;
    // Cuts a longer word and pads a shorter one with zeros, so the value has exactly the field's
    // physical length.
    value.resize(c.FieldDef(1).PhysicalLength, '\0');
    StoreFieldValue(buf.data(), buf.size(), c.FieldDef(1), reinterpret_cast<const uint8_t *>(value.data()));
    return buf;
}

inline void Insert(TDataCursor &c, const std::string &word)
{
    std::vector<uint8_t> buf = NewRecord(c, word);
    c.InsertRecord(buf.data(), true);
}

inline std::string WordOf(const TDataCursor &c, const uint8_t *record)
{
    // The extra zero byte ends the string even when the word fills the whole field.
    std::vector<uint8_t> v(NativeValueSize(c.FieldDef(1)) + 1, 0);
    if (!FetchFieldValue(record, c.RecordSize(), c.FieldDef(1), v.data()))
        return {};
    return std::string(reinterpret_cast<const char *>(v.data()));
}

inline std::string CurrentWord(TDataCursor &c)
{
    std::vector<uint8_t> buf(c.RecordSize());
    if (c.GetCurrent(buf.data()) != 0)
        return "<none>";
    return WordOf(c, buf.data());
}

// Every word in the cursor's order, from First on.
inline std::vector<std::string> Walk(TDataCursor &c)
{
    std::vector<std::string> out;
    std::vector<uint8_t> buf(c.RecordSize());
    c.First();
    // First stands before the first record, so the first GetNext reads that one. Any nonzero code
    // ends the walk, not just the end of the table.
    while (c.GetNext(buf.data()) == 0)
        out.push_back(WordOf(c, buf.data()));
    return out;
}

inline std::vector<std::string> WalkBack(TDataCursor &c)
{
    std::vector<std::string> out;
    std::vector<uint8_t> buf(c.RecordSize());
    c.Last();
    while (c.GetPrior(buf.data()) == 0)
        out.push_back(WordOf(c, buf.data()));
    return out;
}

// The description (field 2) of the record in buf, written and read whole.
inline void SetDescription(TDataCursor &c, std::vector<uint8_t> &buf, const std::string &text)
{
    CheckEngineErrorCode(c.OpenBlob(2, buf.data(), TBlobOpenMode::ReadWrite));
    // Emptying the BLOB first keeps no tail of a longer old value: 300 bytes written over 900
    // would otherwise leave 600.
    CheckEngineErrorCode(c.TruncateBlob(2, buf.data(), 0));
    CheckEngineErrorCode(
        c.WriteBlob(2, buf.data(), 0, int64_t(text.size()), reinterpret_cast<const uint8_t *>(text.data())));
}

inline std::string CurrentDescription(TDataCursor &c, std::vector<uint8_t> &buf)
{
    CheckEngineErrorCode(c.OpenBlob(2, buf.data(), TBlobOpenMode::Read));
    int64_t size = 0, got = 0;
    CheckEngineErrorCode(c.BlobSize(2, buf.data(), size));
    std::string text(size_t(size), '\0');
    CheckEngineErrorCode(c.ReadBlob(2, buf.data(), 0, size, reinterpret_cast<uint8_t *>(text.data()), got));
    c.CloseBlob(2, buf.data());
    // Keeps only the bytes actually read, should they be fewer than the size reported.
    text.resize(size_t(got));
    return text;
}

} // namespace cursortest
