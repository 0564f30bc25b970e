// The Tabula side runs the workloads through the dataset components
// (TTabulaSession, TTabulaDatabase, TTabulaTable), exactly as the program
// does: a database component on the side's directory, one table component
// with the word as its case-sensitive primary key and the description as a
// BLOB. The table keeps no other index; the case-insensitive prefix search
// is the dataset's Locate, as the search box calls it.
//
// Exclusive, as the program opens its tables, changed records stay in the
// write-back caches until a flush or the close; shared, every post goes to
// the files under the table's write lock, and the load runs in one
// transaction of the database, as SQLite's does. A synced save or load ends
// with the table's FlushBuffers, which writes and waits for the disk; an
// unsynced one with the engine's flush alone, which hands the writes to the
// system. A shared scan holds the read lock across its steps in a read batch,
// as the tool's export does and as SQLite's SELECT holds its shared lock for
// the statement; the batch gives the lock back every few milliseconds, so a
// writer of another process waits no longer than that.

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSide.h"
#include "dataset/TabulaDatabase.h"
#include "dataset/TabulaSession.h"
#include "dataset/TabulaTable.h"
#include "engine/DataCursor.h"
#include "engine/DataDirectory.h"
#include "engine/DataTable.h"
#include "dataaccess/Field.h"

namespace bench {

namespace {

using tabula::TTabulaDatabase;
using tabula::TTabulaTable;

class TabulaSide final : public BenchSide {
public:
    TabulaSide(const std::string &dir, const SideSetup &setup) : setup_(setup)
    {
        database_.SetDatabaseName("Bench");
        database_.SetDirectory(dir + "/");
        table_ = NewTable();
    }

    ~TabulaSide() override
    {
        table_.reset();
        database_.Close();
    }

    void Load(const BenchData &data) override
    {
        auto table = NewTable();
        table->FieldDefs().Add("Word", platform::ftString, static_cast<int>(kMaxWordBytes), true);
        table->FieldDefs().Add("Description", platform::ftBlob);
        platform::TIndexOptions primary;
        primary.Primary = true;
        primary.Unique = true;
        table->IndexDefs().Add("", "Word", primary);
        table->CreateTableFromDefs();
        table->Open();
        if (setup_.shared) {
            database_.Handle()->StartTransaction();
            Insert(*table, data, 0, data.N(), false);
            // The commit writes and syncs.
            database_.Handle()->CommitTransaction();
        } else {
            Insert(*table, data, 0, data.N(), false);
            WriteOut(*table);
        }
        table->Close();
    }

    void Open() override
    {
        table_->Open();
        Bind(*table_);
    }

    void Save(const BenchData &data) override { Insert(*table_, data, data.N(), data.Total(), true); }

    std::uint64_t Lookup(const BenchData &data) override
    {
        std::uint64_t bytes = 0;
        std::vector<platform::TVariant> key(1);
        for (std::uint32_t k : data.LookupKeys()) {
            key[0] = std::string(data.Word(k));
            if (!table_->FindKey(key))
                throw std::runtime_error("tabula: lookup did not find " + std::string(data.Word(k)));
            bytes += description_->AsStringView().size();
        }
        return bytes;
    }

    ScanTotals Scan() override
    {
        ScanTotals t;
        table_->DisableControls();
        {
            tabula::TTabulaReadBatch batch(*table_);
            for (table_->First(); !table_->Eof(); table_->Next()) {
                t.wordBytes += word_->AsStringView().size();
                t.descriptionBytes += description_->AsStringView().size();
                ++t.records;
            }
        }
        table_->EnableControls();
        return t;
    }

    std::uint64_t Count(int times) override
    {
        std::uint64_t count = 0;
        for (int i = 0; i < times; ++i)
            count = static_cast<std::uint64_t>(table_->RecordCount());
        return count;
    }

    void Seek(const std::vector<std::uint32_t> &positions, std::vector<std::string> &words) override
    {
        words.clear();
        for (std::uint32_t p : positions) {
            table_->SetRecNo(static_cast<int>(p) + 1);
            words.push_back(word_->AsString());
        }
    }

    // Tabula keeps only its case-sensitive primary index either way.
    void PrepareLocate(LocateIndex) override {}

    void Locate(const std::vector<std::string> &prefixes, std::vector<std::string> &words) override
    {
        words.clear();
        for (const std::string &p : prefixes)
            words.push_back(table_->Locate("Word", platform::TVariant(p), platform::loCaseInsensitivePartialKey)
                                ? word_->AsString()
                                : std::string());
    }

    void Close() override { table_->Close(); }

    void Reopen(int times, std::vector<std::string> &firstWords) override
    {
        firstWords.clear();
        for (int i = 0; i < times; ++i) {
            table_->Open();
            Bind(*table_);
            table_->First();
            if (table_->Eof())
                throw std::runtime_error("tabula: reopen found no record");
            firstWords.push_back(word_->AsString());
            description_->AsStringView();
            table_->Close();
        }
    }

private:
    std::unique_ptr<TTabulaTable> NewTable()
    {
        auto table = std::make_unique<TTabulaTable>();
        table->SetDatabaseName("Bench");
        table->SetTableName("Dict");
        table->SetExclusive(!setup_.shared);
        return table;
    }

    void WriteOut(TTabulaTable &table)
    {
        if (setup_.synced)
            table.FlushBuffers();
        else
            table.Handle()->Table()->FlushBuffers(false, false, false);
    }

    void Bind(TTabulaTable &table)
    {
        // The read loops take the values in place, as SQLite's column calls
        // hand out pointers, instead of a std::string copy per field.
        word_ = &dynamic_cast<platform::TStringField &>(table.FieldByName("Word"));
        description_ = &dynamic_cast<platform::TBlobField &>(table.FieldByName("Description"));
    }

    void Insert(TTabulaTable &table, const BenchData &data, std::size_t from, std::size_t to, bool flushEach)
    {
        platform::TField &word = table.FieldByName("Word");
        platform::TField &description = table.FieldByName("Description");
        std::string text;
        table.DisableControls();
        for (std::size_t i = from; i < to; ++i) {
            data.Description(i, text);
            table.Append();
            word.SetAsString(std::string(data.Word(i)));
            description.SetAsString(text);
            table.Post();
            if (flushEach)
                WriteOut(table);
        }
        table.EnableControls();
    }

    SideSetup setup_;
    TTabulaDatabase database_;
    std::unique_ptr<TTabulaTable> table_;
    platform::TStringField *word_ = nullptr;
    platform::TBlobField *description_ = nullptr;
};

} // namespace

std::unique_ptr<BenchSide> MakeTabulaSide(const std::string &dir, const SideSetup &setup)
{
    return std::make_unique<TabulaSide>(dir, setup);
}

} // namespace bench
