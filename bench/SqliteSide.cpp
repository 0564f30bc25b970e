// SQLite as a developer would set it up for this dictionary: the word as the
// primary key of a WITHOUT ROWID table, so that the record lives in the key's
// B-tree as it does in Tabula's primary index, and a NOCASE index on the word,
// made with the table, for the search box's case-insensitive prefix search.
// The setup picks the journal (WAL or rollback), synchronous (FULL or OFF)
// and locking_mode (EXCLUSIVE or NORMAL).

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "BenchSide.h"

namespace bench {

namespace {

// close_v2 tolerates statements that are still open: the connection then lingers until the last of
// them is finalized.
struct DbCloser {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// The message is copied into the exception before unwinding closes the connection that owns it. A
// null db means SQLite could not even allocate the handle.
[[noreturn]] void Fail(sqlite3 *db, const std::string &what)
{
    throw std::runtime_error("sqlite: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

Db OpenDb(const std::string &path, bool create)
{
    sqlite3 *raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Takes ownership before the result is checked, because a failed open usually still returns a
    // handle; it holds the error text and must be closed.
    Db db(raw);
    if (rc != SQLITE_OK)
        Fail(db.get(), "open " + path);
    return db;
}

void Exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied first and freed before the throw, which
        // would otherwise leak it.
        std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(std::string("sqlite: ") + sql + ": " + text);
    }
}

Stmt Prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        Fail(db, std::string("prepare ") + sql);
    return Stmt(raw);
}

// For statements that return no rows. The reset makes the statement ready for new bindings and
// another run; the old bindings stay until replaced.
void StepDone(sqlite3 *db, sqlite3_stmt *s)
{
    if (sqlite3_step(s) != SQLITE_DONE)
        Fail(db, "step");
    sqlite3_reset(s);
}

// Leaves the statement on its row, so the caller can read the columns and must reset it before
// binding again. False means the rows ran out; an error throws.
bool StepRow(sqlite3 *db, sqlite3_stmt *s)
{
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail(db, "step");
    return false;
}

std::string ColumnText(sqlite3_stmt *s, int column)
{
    // The text is fetched before its length, since the fetch may convert the value and so change
    // the byte count. The copy is needed because the pointer dies with the next step or reset.
    const unsigned char *text = sqlite3_column_text(s, column);
    return std::string(reinterpret_cast<const char *>(text), sqlite3_column_bytes(s, column));
}

class SqliteSide final : public BenchSide {
public:
    SqliteSide(const std::string &dir, const SideSetup &setup) : path_(dir + "/bench.sqlite"), setup_(setup) {}

    void Load(const BenchData &data) override
    {
        Db db = OpenDb(path_, true);
        // Has to come before BEGIN: SQLite does not change the journal mode or synchronous inside
        // a transaction.
        Configure(db.get());
        Exec(db.get(), "CREATE TABLE dict(word TEXT PRIMARY KEY, description BLOB) WITHOUT ROWID");
        Exec(db.get(), kCreateNocase);
        // One transaction around the whole load means one commit instead of one per record. If an
        // insert throws, closing db on the way out rolls the transaction back.
        Exec(db.get(), "BEGIN");
        Insert(db.get(), data, 0, data.N());
        Exec(db.get(), "COMMIT");
    }

    void Open() override
    {
        // Opened without the create flag, so a missing file is an error rather than a new empty
        // database.
        db_ = OpenDb(path_, false);
        Configure(db_.get());
    }

    // There is no BEGIN here, so SQLite commits each insert by itself, and each one pays the full
    // cost of a commit under the setup's synchronous setting.
    void Save(const BenchData &data) override { Insert(db_.get(), data, data.N(), data.Total()); }

    std::uint64_t Lookup(const BenchData &data) override
    {
        // The comparison uses the column's default binary collation, so it is case-sensitive and
        // is answered from the primary key rather than the NOCASE index.
        Stmt s = Prepare(db_.get(), "SELECT description FROM dict WHERE word = ?1");
        std::uint64_t bytes = 0;
        for (std::uint32_t k : data.LookupKeys()) {
            std::string_view w = data.Word(k);
            sqlite3_bind_text(s.get(), 1, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
            if (!StepRow(db_.get(), s.get()))
                throw std::runtime_error("sqlite: lookup did not find " + std::string(w));
            sqlite3_column_blob(s.get(), 0);
            bytes += sqlite3_column_bytes(s.get(), 0);
            // Ends this read before the next key is bound; binding to a statement that is still on
            // a row fails.
            sqlite3_reset(s.get());
        }
        return bytes;
    }

    ScanTotals Scan() override
    {
        // The order is that of the primary key, so the rows come straight from the table's B-tree
        // without a sort.
        Stmt s = Prepare(db_.get(), "SELECT word, description FROM dict ORDER BY word");
        ScanTotals t;
        while (StepRow(db_.get(), s.get())) {
            sqlite3_column_text(s.get(), 0);
            t.wordBytes += sqlite3_column_bytes(s.get(), 0);
            sqlite3_column_blob(s.get(), 1);
            t.descriptionBytes += sqlite3_column_bytes(s.get(), 1);
            ++t.records;
        }
        return t;
    }

    std::uint64_t Count(int times) override
    {
        Stmt s = Prepare(db_.get(), "SELECT count(*) FROM dict");
        std::uint64_t count = 0;
        for (int i = 0; i < times; ++i) {
            if (!StepRow(db_.get(), s.get()))
                throw std::runtime_error("sqlite: count gave no row");
            count = static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0));
            // Without the reset the next step would continue the finished query instead of
            // counting again.
            sqlite3_reset(s.get());
        }
        return count;
    }

    void Seek(const std::vector<std::uint32_t> &positions, std::vector<std::string> &words) override
    {
        Stmt s = Prepare(db_.get(), "SELECT word FROM dict ORDER BY word LIMIT 1 OFFSET ?1");
        words.clear();
        for (std::uint32_t p : positions) {
            sqlite3_bind_int64(s.get(), 1, p);
            // OFFSET p skips p rows, so position 3 reads the fourth word. A position past the end
            // adds an empty string, which keeps words in step with positions.
            words.push_back(StepRow(db_.get(), s.get()) ? ColumnText(s.get(), 0) : std::string());
            sqlite3_reset(s.get());
        }
    }

    void PrepareLocate(LocateIndex index) override
    {
        // The load already made this index, so asking for it again changes nothing; None drops it,
        // and later Locate calls run without it.
        if (index == LocateIndex::CaseInsensitive)
            Exec(db_.get(), kCreateNocase);
        else
            Exec(db_.get(), "DROP INDEX IF EXISTS dict_nocase");
    }

    void Locate(const std::vector<std::string> &prefixes, std::vector<std::string> &words) override
    {
        // LIKE folds ASCII case; with the NOCASE index SQLite turns the prefix
        // into an index range, without it walks the key order to the first hit.
        Stmt s = Prepare(db_.get(), "SELECT word FROM dict WHERE word LIKE ?1 ORDER BY word LIMIT 1");
        words.clear();
        std::string pattern;
        for (const std::string &p : prefixes) {
            // The prefix "ab" becomes "ab%", which matches "Abbey" as well as "abbot". ORDER BY
            // word uses binary order, in which capitals sort first, so "Abbey" is the answer of
            // the two.
            pattern = p;
            pattern += '%';
            // SQLITE_STATIC makes SQLite use pattern's buffer without copying it, so pattern may
            // change only after the reset below.
            sqlite3_bind_text(s.get(), 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
            words.push_back(StepRow(db_.get(), s.get()) ? ColumnText(s.get(), 0) : std::string());
            sqlite3_reset(s.get());
        }
    }

    // The workloads finalize their statements before returning, so the connection closes at once.
    // This must precede Reopen in an exclusive setup, where db_ would keep the file locked against
    // the new connections.
    void Close() override { db_.reset(); }

    void Reopen(int times, std::vector<std::string> &firstWords) override
    {
        firstWords.clear();
        for (int i = 0; i < times; ++i) {
            Db db = OpenDb(path_, false);
            // The journal mode need not be set again, as WAL is recorded in the file, and
            // synchronous matters only to writes. The locking mode belongs to the connection and
            // must be set before its first read.
            if (!setup_.shared)
                Exec(db.get(), "PRAGMA locking_mode=EXCLUSIVE");
            // Declared after db, so it is finalized before the connection closes at the end of
            // each round.
            Stmt s = Prepare(db.get(), "SELECT word, description FROM dict ORDER BY word LIMIT 1");
            if (!StepRow(db.get(), s.get()))
                throw std::runtime_error("sqlite: reopen found no record");
            firstWords.push_back(ColumnText(s.get(), 0));
            sqlite3_column_blob(s.get(), 1);
        }
    }

private:
    static constexpr const char *kCreateNocase = "CREATE INDEX IF NOT EXISTS dict_nocase ON dict(word COLLATE NOCASE)";

    // synchronous and locking_mode are settings of the connection, the
    // journal mode one of the file; all three are set on every connection
    // that writes, the locking mode first so that an exclusive WAL keeps its
    // index in memory as Tabula's exclusive table does.
    void Configure(sqlite3 *db) const
    {
        Exec(db, setup_.shared ? "PRAGMA locking_mode=NORMAL" : "PRAGMA locking_mode=EXCLUSIVE");
        Exec(db, setup_.wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        Exec(db, setup_.synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    }

    // Inserts the half-open range from..to with one prepared statement. With N = 100 and Total =
    // 120, Load adds records 0 to 99 and Save adds 100 to 119. A word already in the table
    // violates the primary key and throws.
    static void Insert(sqlite3 *db, const BenchData &data, std::size_t from, std::size_t to)
    {
        Stmt s = Prepare(db, "INSERT INTO dict(word, description) VALUES(?1, ?2)");
        std::string description;
        for (std::size_t i = from; i < to; ++i) {
            std::string_view w = data.Word(i);
            data.Description(i, description);
            // Both values are bound without a copy. The description buffer is refilled for the
            // next record only after StepDone has run and reset the statement.
            sqlite3_bind_text(s.get(), 1, w.data(), static_cast<int>(w.size()), SQLITE_STATIC);
            sqlite3_bind_blob(s.get(), 2, description.data(), static_cast<int>(description.size()), SQLITE_STATIC);
            StepDone(db, s.get());
        }
    }

    std::string path_;
    SideSetup setup_;
    Db db_;
};

} // namespace

std::unique_ptr<BenchSide> MakeSqliteSide(const std::string &dir, const SideSetup &setup)
{
    return std::make_unique<SqliteSide>(dir, setup);
}

} // namespace bench
