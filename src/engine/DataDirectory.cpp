/*
 * Keeps the list of table objects that the cursors of one directory share, and opens, creates,
 * renames, deletes and transacts tables through it. Operations look a table up by normalized name
 * first, so a second opener joins the object already there as one more user. Refusals come back as
 * negated error codes, while failures inside a table object pass through as exceptions. A running
 * transaction keeps a table listed after its last user has left; EndTransaction then closes and
 * drops it.
 */
#include "engine/DataDirectory.h"

#include <algorithm>
#include <cstdlib>

#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "os/AsciiCase.h"
#include "os/OsClock.h"
#include "os/OsPath.h"
#include "storage/FieldValidation.h"
#include "storage/FileHandler.h"

namespace tabula {

namespace {

// Where the file name part of a table name starts.
size_t FilePartStart(const std::string &name)
{
    // A colon separates too, so in "C:orders" the file part starts at 2.
    const size_t sep = name.find_last_of("/\\:");
    return sep == std::string::npos ? 0 : sep + 1;
}

// Where the extension (with its dot) starts, or npos.
size_t ExtensionStart(const std::string &name)
{
    const size_t dot = name.find_last_of('.');
    // A dot in a folder name is no extension: in "data.v1/orders" the last dot is at 4 but the
    // file part starts at 8.
    if (dot == std::string::npos || dot < FilePartStart(name))
        return std::string::npos;
    return dot;
}

} // namespace

std::string NormalizeTableName(const std::string &name)
{
    std::string n = TrimBlanks(name);
    const size_t ext = ExtensionStart(n);
    // "orders.dat" keeps its own spelling, while "orders" and "orders.db" both become
    // "orders.DAT": a foreign extension is replaced, not kept.
    if (ext != std::string::npos && os::SameNameNoCase(n.substr(ext), ".DAT"))
        return n;
    return (ext == std::string::npos ? n : n.substr(0, ext)) + ".DAT";
}

// Adds no extension, so "orders" and "orders.DAT" differ here; FindTable normalizes the name it is
// given before comparing.
bool SameTableName(const std::string &a, const std::string &b)
{
    return os::SameNameNoCase(TrimBlanks(a), TrimBlanks(b));
}

bool IsTablePath(const std::string &name) { return name.find_first_of("/\\:") != std::string::npos; }

// The extension brings its own dot, and an empty one just strips what is there.
std::string TableFileName(const std::string &tableName, const char *extension)
{
    const size_t ext = ExtensionStart(tableName);
    return (ext == std::string::npos ? tableName : tableName.substr(0, ext)) + extension;
}

TDataDirectory::TDataDirectory(TDataSession &session, std::string databaseName, std::string directoryPath,
                               std::string universalPath)
    : session_(session), databaseName_(std::move(databaseName)), directoryPath_(std::move(directoryPath)),
      universalPath_(std::move(universalPath))
{}

TDataDirectory::~TDataDirectory()
{
    try {
        // Has to run while the tables are still listed, because it works by walking tables_.
        RollbackTransaction();
    } catch (...) {
        // The tables are closed below all the same.
    }
    // Entries nobody has open close their files first; tables a cursor still
    // has open are closed by their destructors, which keep their buffers.
    for (size_t i = tables_.size(); i > 0; --i) {
        TDataTable &t = *tables_[i - 1];
        if (t.OpenCount() == 0) {
            // Each close has its own try, so one failing table does not keep the others from
            // closing.
            try {
                t.Close(false);
            } catch (...) {
            }
        }
    }
    tables_.clear();
}

// Returns the list's size when the table is absent. Only addresses are compared, so a pointer to
// an object already gone is never followed.
size_t TDataDirectory::IndexOf(const TDataTable *table) const
{
    for (size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i].get() == table)
            return i;
    return tables_.size();
}

void TDataDirectory::Unregister(const TDataTable *table)
{
    const size_t i = IndexOf(table);
    // Erasing destroys the table object, so pointers to it end here, and later entries move down
    // one place.
    if (i < tables_.size())
        tables_.erase(tables_.begin() + std::ptrdiff_t(i));
}

TDataTable *TDataDirectory::FindTable(const std::string &name, bool inMemory) const
{
    // In a memory directory every lookup is for memory tables; elsewhere a disk table and a memory
    // table of one name are separate entries.
    inMemory = inMemory || IsMemory();
    const std::string n = NormalizeTableName(name);
    for (const auto &t : tables_)
        if (t->InMemory() == inMemory && SameTableName(t->Name(), n))
            return t.get();
    return nullptr;
}

int32_t TDataDirectory::OpenTable(const std::string &name, const TTableOpenOptions &options, TDataTable *&table)
{
    table = nullptr;
    TTableOpenOptions o = options;
    o.InMemory = o.InMemory || IsMemory();
    if (TDataTable *t = FindTable(name, o.InMemory)) {
        if (t->OpenCount() <= 0) {
            // Kept by a running transaction after its last user left.
            t->SetOptions(o);
            t->Open();
            if (inTransaction_)
                t->StartTransaction();
            table = t;
            return 0;
        }
        // Exclusive use on either side refuses the newcomer unless the newcomer itself asks for
        // ShareExclusive. Once admitted, it shares the object under the options already set; its
        // own are not applied.
        if ((t->Exclusive() || o.Exclusive) && !o.ShareExclusive)
            return -int32_t(err::AccessDenied);
        t->AddUser();
        table = t;
        return 0;
    }
    auto t = std::make_unique<TDataTable>(*this, NormalizeTableName(name), o);
    // Listed only after opening and joining the transaction have succeeded, so an exception leaves
    // the list as it was.
    t->Open();
    if (inTransaction_)
        t->StartTransaction();
    tables_.push_back(std::move(t));
    table = tables_.back().get();
    return 0;
}

int32_t TDataDirectory::CloseTable(TDataTable *table, bool discard)
{
    // Membership is tested before the pointer is used, which makes a table already unregistered an
    // error code.
    if (IndexOf(table) == tables_.size())
        return -int32_t(err::InvalidPath);
    try {
        if (table->OpenCount() > 0)
            table->Close(discard);
    } catch (...) {
        // Close finished closing before it reported the failure.
        if (table->OpenCount() == 0 && !table->InTransaction())
            Unregister(table);
        throw;
    }
    // A table still in a transaction stays listed, since EndTransaction reaches only listed
    // tables.
    if (table->OpenCount() == 0 && !table->InTransaction())
        Unregister(table);
    return 0;
}

int32_t TDataDirectory::CreateTable(const std::string &name, const TTableCreateDefinition &definition, bool inMemory,
                                    bool temporary, TDataTable *&table)
{
    table = nullptr;
    inMemory = inMemory || IsMemory();
    const std::string n = NormalizeTableName(name);
    // Refuses a name with nothing before the extension: "data/" normalizes to "data/.DAT", whose
    // file part without its extension is empty.
    if (TrimBlanks(TableFileName(n.substr(FilePartStart(n)), "")).empty())
        return -int32_t(err::InvalidPath);
    TDataTable *t = FindTable(n, inMemory);
    if (t && t->OpenCount() > 0)
        return -int32_t(err::AccessDenied);
    TTableOpenOptions o;
    o.Exclusive = true;
    o.InMemory = inMemory;
    o.Temporary = temporary;
    if (!t) {
        tables_.push_back(std::make_unique<TDataTable>(*this, n, o));
        t = tables_.back().get();
    } else {
        t->SetOptions(o);
    }
    try {
        t->CreateFiles(definition);
    } catch (...) {
        // The entry was listed before its files existed, so a failure must take it out again,
        // unless a transaction still has to end it.
        if (!t->InTransaction())
            Unregister(t);
        throw;
    }
    table = t;
    return 0;
}

int32_t TDataDirectory::DeleteTable(const std::string &name, bool inMemory)
{
    inMemory = inMemory || IsMemory();
    if (TDataTable *t = FindTable(name, inMemory)) {
        if (t->OpenCount() > 0)
            return -int32_t(err::AccessDenied);
        t->DeleteFiles();
        Unregister(t);
        return 0;
    }
    TTableOpenOptions o;
    o.InMemory = inMemory;
    // Works on an object that is never listed and is gone when the call returns.
    TDataTable scratch(*this, NormalizeTableName(name), o);
    scratch.DeleteFiles();
    return 0;
}

int32_t TDataDirectory::RenameTable(const std::string &name, const std::string &newName, bool backup, bool inMemory)
{
    inMemory = inMemory || IsMemory();
    if (TDataTable *t = FindTable(name, inMemory)) {
        if (t->OpenCount() > 0)
            return -int32_t(err::AccessDenied);
        t->RenameFiles(newName, backup);
        return 0;
    }
    TTableOpenOptions o;
    o.InMemory = inMemory;
    TDataTable scratch(*this, NormalizeTableName(name), o);
    scratch.RenameFiles(newName, backup);
    return 0;
}

bool TDataDirectory::HasTable(const std::string &name, bool inMemory)
{
    inMemory = inMemory || IsMemory();
    const std::string n = NormalizeTableName(name);
    if (FindTable(n, inMemory))
        return true;
    // Plain names are looked for under the directory's path; memory names and names with a path
    // are taken as they stand.
    const std::string file = inMemory || IsTablePath(n) ? n : universalPath_ + n;
    return TFileHandler::FileExists(file, inMemory);
}

std::string TDataDirectory::TemporaryTableName(bool inMemory)
{
    return TemporaryTableName(inMemory, int32_t(os::GetCurrentThreadId()));
}

std::string TDataDirectory::TemporaryTableName(bool inMemory, int32_t threadId)
{
    // At most five digits of the thread id are used: 123456 tries "123450.DAT", then "123451.DAT".
    // Threads may share a prefix, so HasTable decides which name is free. Widening to 64 bits
    // first lets the lowest 32-bit value be negated without overflow.
    const std::string digits = std::to_string(std::llabs(int64_t(threadId))).substr(0, 5);
    for (uint64_t i = 0;; ++i) {
        std::string candidate = digits + std::to_string(i) + ".DAT";
        if (!HasTable(candidate, inMemory))
            return candidate;
    }
}

void TDataDirectory::StartTransaction()
{
    if (inTransaction_)
        return;
    try {
        for (const auto &t : tables_)
            if (t->OpenCount() > 0)
                t->StartTransaction();
    } catch (...) {
        // Whatever started is undone; the directory stays outside.
        for (const auto &t : tables_) {
            try {
                t->RollbackTransaction();
            } catch (...) {
            }
        }
        return;
    }
    // Set only after every open table has started; from here on OpenTable starts a transaction on
    // each table it opens.
    inTransaction_ = true;
}

void TDataDirectory::EndTransaction(bool commit)
{
    inTransaction_ = false;
    std::exception_ptr failure;
    // Walks backwards because Unregister erases the current entry, which shifts only entries
    // already visited.
    for (size_t i = tables_.size(); i > 0; --i) {
        TDataTable *t = tables_[i - 1].get();
        try {
            if (commit)
                t->CommitTransaction();
            else
                t->RollbackTransaction();
        } catch (...) {
            // The first failure is kept and raised after the loop, so the remaining tables are
            // still ended.
            if (!failure)
                failure = std::current_exception();
        }
        if (t->OpenCount() == 0 && !t->InTransaction()) {
            try {
                t->Close(false);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
            Unregister(t);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TDataDirectory::CommitTransaction() { EndTransaction(true); }

void TDataDirectory::RollbackTransaction() { EndTransaction(false); }

} // namespace tabula
