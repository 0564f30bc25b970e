#include "engine/DataTable.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/DataSession.h"
#include "errors/EngineError.h"
#include "os/OsClock.h"
#include "os/OsPath.h"

namespace tabula {

TDataTable::TDataTable(TDataDirectory &directory, std::string name, const TTableOpenOptions &options)
    : directory_(directory), name_(std::move(name)), dat_(this), idx_(this), blb_(this),
      lockPause_([](uint32_t ms) { os::Sleep(ms); })
{
    SetOptions(options);
}

TDataTable::~TDataTable()
{
    // The keeper's thread must not reach a table that is gone.
    GiveBackKeptSlots();
    if (!open_)
        return;
    // The directory is going away under a cursor that still has the table:
    // close as the last user would, so an exclusive table's buffered changes
    // reach the disk rather than vanishing with the object.
    try {
        if (inTransaction_)
            RollbackTransaction();
        openCount_ = 0;
        Close(false);
    } catch (...) {
    }
}

TDataSession &TDataTable::Session() const { return directory_.Session(); }

void TDataTable::SetOptions(const TTableOpenOptions &options)
{
    if (open_)
        return;
    exclusive_ = options.Exclusive;
    inMemory_ = options.InMemory;
    temporary_ = options.Temporary;
    sequential_ = options.Sequential;
}

bool TDataTable::StrictChangeDetection() const { return Session().StrictChangeDetection(); }

bool TDataTable::KeepsInsertionOrder() const
{
    if (!idx_.IsOpen())
        return false;
    // A rebuilt index file has slot 0 empty without the flag: no key either.
    return idx_.Header().NoPrimaryIndex() || idx_.Header().KeyLength(0) == 0;
}

std::string TDataTable::FilePath(const char *extension) const
{
    std::string file = TableFileName(name_, extension);
    if (inMemory_ || IsTablePath(name_))
        return file;
    return directory_.DirectoryPath() + file;
}

void TDataTable::ConfigureHandlers()
{
    const bool writeThrough = Session().ForceBufferFlush();
    const std::pair<TFileHandler *, const char *> files[] = {{&dat_, ".DAT"}, {&idx_, ".IDX"}, {&blb_, ".BLB"}};
    for (const auto &[file, extension] : files) {
        file->SetFileName(FilePath(extension));
        file->SetInMemory(inMemory_);
        file->SetExclusive(exclusive_);
        file->SetReadOnly(readOnly_);
        file->SetTemporary(temporary_);
        file->SetSequential(sequential_);
        file->SetWriteThrough(writeThrough);
    }
}

void TDataTable::CloseFiles()
{
    StopJournal();
    idx_.Close();
    blb_.CloseBlobFile();
    dat_.CloseDataFile();
}

// ---------------------------------------------------------------------------
// Open, close, create, delete, rename
// ---------------------------------------------------------------------------

void TDataTable::Open()
{
    openCount_ = 1;
    if (open_)
        return;
    indexRebuilt_ = false;
    open_ = true;
    ConfigureHandlers();
    try {
        RecoverJournalBeforeOpen();
        dat_.OpenDataFile();
        try {
            idx_.Open();
        } catch (const ETabulaEngineError &e) {
            if (e.Code() != err::InvalidPath)
                throw;
            // A lost index file is made anew with the deleted-record index
            // alone; the first cursor fills it from the records.
            indexRebuilt_ = true;
            idx_.CreateFile();
            idx_.WriteHeader(true);
            idx_.Close();
            idx_.Open();
        }
        if (dat_.BlobFieldCount() > 0) {
            blb_.SetBlockSize(dat_.BlobBlockSize());
            blb_.OpenBlobFile();
        }
        filesReadOnly_ = dat_.ForcedReadOnly() || idx_.ForcedReadOnly() || (blb_.IsOpen() && blb_.ForcedReadOnly());
        if (filesReadOnly_)
            readOnly_ = true;
        readSlots_ = {};
        StartJournal();
    } catch (...) {
        CloseFiles();
        open_ = false;
        indexRebuilt_ = false;
        openCount_ = 0;
        throw;
    }
}

void TDataTable::Close(bool discard)
{
    if (!open_)
        return;
    if (openCount_ > 0)
        --openCount_;
    if (inTransaction_ || openCount_ > 0)
        return;
    std::exception_ptr failure;
    if (exclusive_ && !readOnly_) {
        try {
            if (discard && temporary_)
                DiscardBuffers(false);
            else
                FlushBuffers(true, false, false);
        } catch (...) {
            // The files are closed all the same; the caller learns why the
            // buffers did not reach them.
            failure = std::current_exception();
        }
    }
    if (journal_) {
        try {
            // A shared session that wrote checkpoints the log at its close,
            // under the write lock, and takes it away: a table nobody has open
            // keeps none. When the lock cannot be had, the log stays, whole,
            // for the next writer.
            bool holdsWriteLock = false;
            if (!exclusive_ && !filesReadOnly_ && journal_->CommittedAny()) {
                try {
                    BeginWrite();
                } catch (const ETabulaEngineError &) {
                }
                holdsWriteLock = writeLockHeld_;
            }
            journal_->Close(holdsWriteLock);
            if (!holdsWriteLock)
                RemoveSharedLogIfIdle();
        } catch (...) {
            // What was committed stays in the log, and the next open puts
            // it in place.
            if (!failure)
                failure = std::current_exception();
        }
    }
    ReleaseAllLocks();
    CloseFiles();
    open_ = false;
    indexRebuilt_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

void TDataTable::CreateFiles(const TTableCreateDefinition &definition)
{
    if (open_)
        RaiseEngineError(err::AccessDenied, name_);
    openCount_ = 1;
    open_ = true;
    indexRebuilt_ = false;
    // Files just made are writable, whatever an earlier open of this entry found.
    readOnly_ = filesReadOnly_ = false;
    readSlots_ = {};
    ConfigureHandlers();
    try {
        dat_.CreateDataHeader(definition.LanguageID, definition.SortID, definition.UserMajorVersion,
                              definition.UserMinorVersion, definition.Encrypted, definition.Password,
                              definition.Description, definition.BlobBlockSize, definition.Fields);
        idx_.CreateFile();
        idx_.DefinePrimaryIndex(definition.PrimaryIndex, dat_.FieldDefs());
        for (const TIndexDefinition &secondary : definition.SecondaryIndexes)
            idx_.AddSecondaryIndex(secondary, dat_.FieldDefs());
        if (dat_.BlobFieldCount() > 0) {
            blb_.SetBlockSize(dat_.BlobBlockSize());
            blb_.CreateFile();
        } else if (blb_.FileExists()) {
            // A table made over an old one with BLOBs must not inherit its
            // BLOB file: a table without BLOB fields has none.
            blb_.DeleteFile();
        }
        if (!inMemory_ && !temporary_) {
            // A new table is there for good once made: its files and their
            // directory entries reach the disk before anything is put in it.
            dat_.FlushToDisk();
            idx_.FlushToDisk();
            if (blb_.IsOpen())
                blb_.FlushToDisk();
            if (TTableJournal::SyncDirectoryOf(DataFileName()) != 0)
                RaiseEngineError(err::WriteError, name_);
        }
        StartJournal();
    } catch (...) {
        // Take away what was made, so that a refused definition leaves no
        // half-made table behind.
        const bool made[] = {dat_.IsOpen(), idx_.IsOpen(), blb_.IsOpen()};
        CloseFiles();
        TFileHandler *files[] = {&dat_, &idx_, &blb_};
        for (int i = 0; i < 3; ++i) {
            if (!made[i])
                continue;
            try {
                files[i]->DeleteFile();
            } catch (...) {
            }
        }
        open_ = false;
        openCount_ = 0;
        throw;
    }
}

void TDataTable::DeleteFiles()
{
    if (open_)
        RaiseEngineError(err::AccessDenied, name_);
    ConfigureHandlers();
    dat_.DeleteFile();
    // A table whose index file was lost can be opened, so it can be deleted.
    if (idx_.FileExists())
        idx_.DeleteFile();
    if (blb_.FileExists())
        blb_.DeleteFile();
    // A log left by a process that died belongs to these files alone; a new
    // table of the same name must not have it replayed over its own.
    if (!inMemory_)
        os::DeletePath(LogFileName());
}

void TDataTable::RenameFiles(const std::string &newName, bool backup)
{
    if (open_)
        RaiseEngineError(err::AccessDenied, name_);
    ConfigureHandlers();
    std::string target;
    std::string renamedTable = name_;
    if (backup) {
        target = DataFileName();
    } else {
        renamedTable = NormalizeTableName(newName);
        target = inMemory_ || IsTablePath(renamedTable) ? renamedTable : directory_.DirectoryPath() + renamedTable;
    }
    const std::pair<TFileHandler *, std::string> moves[] = {
        {&dat_, TableFileName(target, backup ? ".DBK" : ".DAT")},
        {&idx_, TableFileName(target, backup ? ".IBK" : ".IDX")},
        {&blb_, TableFileName(target, backup ? ".BBK" : ".BLB")},
    };
    std::vector<std::pair<TFileHandler *, std::string>> done;
    try {
        for (size_t i = 0; i < 3; ++i) {
            TFileHandler *file = moves[i].first;
            if (i > 0 && !file->FileExists())
                continue;
            std::string old = file->FileName();
            file->RenameFile(moves[i].second);
            done.emplace_back(file, std::move(old));
        }
    } catch (...) {
        // All or nothing: a table split over two names opens as neither.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                it->first->RenameFile(it->second);
            } catch (...) {
            }
        }
        throw;
    }
    // A log left by a process that died goes with its files.
    if (!inMemory_ && os::PathExists(LogFileName()))
        os::RenamePath(LogFileName(), backup ? TableFileName(target, ".LBK") : TTableJournal::LogPathFor(target));
    name_ = renamedTable;
}

// ---------------------------------------------------------------------------
// Headers and buffers
// ---------------------------------------------------------------------------

bool TDataTable::ReloadHeaders()
{
    bool changed = false;
    if (idx_.HeaderChanged()) {
        // Every index write also moves records, so the data header is
        // re-read whatever its counter says.
        idx_.DiscardPages(true);
        dat_.ReadHeader();
        dat_.DropCachedRecords();
        changed = true;
    } else if (dat_.HeaderChanged()) {
        dat_.DropCachedRecords();
        changed = true;
    }
    if (BlobFileInUse() && blb_.HeaderChanged()) {
        blb_.DropCachedBlocks();
        changed = true;
    }
    return changed;
}

void TDataTable::FlushBuffers(bool trim, bool bumpData, bool bumpIndex)
{
    if (readOnly_)
        return;
    if (inTransaction_) {
        // Nothing reaches the disk before the commit; the counters still
        // move so that the other cursors of this process see a change.
        dat_.BumpChangeCounter();
        idx_.BumpChangeCounter();
        if (BlobFileInUse())
            blb_.BumpChangeCounter();
        return;
    }
    // BLOB blocks before the records that point to them, records before
    // the keys that find them: the journal applies its commit in the same
    // order, so even a table written without it shows a torn flush as a
    // dangling reference rather than a key that finds the wrong record.
    if (BlobFileInUse()) {
        blb_.WriteModifiedBlocks();
        blb_.WriteHeader(bumpData);
        if (trim)
            blb_.TrimBlockCache();
    }
    dat_.WriteModifiedRecords();
    dat_.WriteHeader(bumpData);
    dat_.WriteFieldDefs();
    if (trim)
        dat_.TrimRecordCache();
    idx_.FlushPages();
    idx_.WriteHeader(bumpIndex);
    if (trim)
        idx_.TrimPageCache(true);
    // One group in the log: a kill from here on loses nothing. The sync that
    // makes it proof against a power cut is FlushToDisk's (a shared table
    // syncs at once, before others can read what it wrote).
    if (journal_)
        journal_->Commit(Session().ForceBufferFlush());
}

void TDataTable::FlushIfLarge()
{
    // What an exclusive table holds back is memory the engine keeps: a
    // long run of updates writes out every half megabyte.
    if (!journal_ || !exclusive_ || inTransaction_ || journal_->PendingBytes() <= largePending_)
        return;
    // New records, blocks and pages past the files' committed ends go
    // straight to the files, uncommitted, instead of through the log and
    // then again in place, unless what would stay is large: then the writes
    // commit (unsynced), as they do when nothing lies past the ends.
    if (journal_->Spill(largePending_ / 2))
        return;
    FlushBuffers(false, false, false);
}

int64_t TDataTable::PendingBytes() const { return journal_ ? journal_->PendingBytes() : 0; }

void TDataTable::DiscardBuffers(bool reread)
{
    // What the caches already wrote out stays written, as it would without
    // the journal; only a rollback takes that back too. What cannot be
    // written now is dropped with the buffers: the caller starts again from
    // what the files hold.
    if (journal_) {
        try {
            journal_->Commit(false);
        } catch (const ETabulaEngineError &) {
            journal_->Discard();
        }
    }
    dat_.DropCachedRecords();
    idx_.DiscardPages(true);
    if (BlobFileInUse())
        blb_.DropCachedBlocks();
    if (!reread)
        return;
    dat_.ReadHeader();
    idx_.TrimPageCache(true);
    idx_.ReadHeader();
    if (BlobFileInUse())
        blb_.ReadHeader();
}

void TDataTable::FlushToDisk()
{
    if (journal_) {
        journal_->Sync();
        return;
    }
    if (readOnly_ || Session().ForceBufferFlush())
        return;
    dat_.FlushToDisk();
    idx_.FlushToDisk();
    if (BlobFileInUse())
        blb_.FlushToDisk();
}

// ---------------------------------------------------------------------------
// The journal
// ---------------------------------------------------------------------------

void TDataTable::StartJournal()
{
    if (inMemory_ || temporary_ || readOnly_ || journal_)
        return;
    journal_ = std::make_unique<TTableJournal>(LogFileName(), !exclusive_);
    journal_->Attach(TTableJournal::DataSlot, &dat_);
    journal_->Attach(TTableJournal::IndexSlot, &idx_);
    dat_.AttachJournal(journal_.get(), TTableJournal::DataSlot);
    idx_.AttachJournal(journal_.get(), TTableJournal::IndexSlot);
    if (blb_.IsOpen()) {
        journal_->Attach(TTableJournal::BlobSlot, &blb_);
        blb_.AttachJournal(journal_.get(), TTableJournal::BlobSlot);
    }
    // The log is made by the first commit and kept until the close, so a
    // table whose log is found at the next open was written and not closed;
    // a session that only reads costs nothing.
}

void TDataTable::StopJournal()
{
    dat_.AttachJournal(nullptr, 0);
    idx_.AttachJournal(nullptr, 0);
    blb_.AttachJournal(nullptr, 0);
    journal_.reset();
}

void TDataTable::RecoverJournalBeforeOpen()
{
    if (inMemory_ || temporary_)
        return;
    const std::string log = LogFileName();
    if (!TTableJournal::LogHasContent(log)) {
        // An empty log a dead process left has nothing to give; an exclusive
        // opener is the only one who could want it.
        if (exclusive_ && !readOnly_ && os::PathExists(log))
            os::DeletePath(log);
        return;
    }
    // A shared log whose groups are all in place is the everyday state of
    // a table other processes write.
    if (!exclusive_ && !TTableJournal::SharedLogNeedsRecovery(log))
        return;
    TFileHandler files[3];
    const std::string names[3] = {DataFileName(), IndexFileName(), BlobFileName()};
    std::array<TFileHandler *, 3> open{};
    for (int i = 0; i < 3; ++i) {
        TFileHandler &f = files[i];
        f.SetFileName(names[i]);
        f.SetExclusive(exclusive_);
        if (!f.FileExists())
            continue;
        if (f.Open()) // read-only files: nothing can be put right here
            return;
        open[size_t(i)] = &f;
    }
    if (!open[0])
        return;
    // A shared table: a writer that is alive holds these while its log has
    // anything in it; once we hold them, what is left was left by the dead.
    struct TRegion {
        TFileHandler *File;
        int64_t Offset, Length;
    };
    std::vector<TRegion> held;
    auto release = [&held] {
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            it->File->UnlockRegion(it->Offset, it->Length);
        held.clear();
    };
    if (!exclusive_) {
        const TRegion wanted[] = {{open[0], kTableWriteLockOffset, 1},
                                  {open[1], TIndexFile::kWriteLockOffset, TIndexFile::kWriteLockLength},
                                  {open[2], TBlobFile::kWriteLockOffset, TBlobFile::kWriteLockLength}};
        for (const TRegion &r : wanted) {
            if (!r.File)
                continue;
            bool locked = false;
            for (int attempt = 0; attempt < TIndexFile::kLockTries && !locked; ++attempt) {
                if (attempt > 0)
                    os::Sleep(3);
                locked = r.File->LockRegion(r.Offset, r.Length);
            }
            if (!locked) {
                release();
                RaiseEngineError(err::LockFailure, name_);
            }
            held.push_back(r);
        }
    }
    try {
        if (!exclusive_) {
            TTableJournal::RecoverSharedLog(log, open);
        } else if (TTableJournal::LogHasContent(log)) {
            TTableJournal::Replay(log, open);
            TTableJournal::EmptyLog(log, true);
        }
    } catch (...) {
        release();
        throw;
    }
    release();
}

void TDataTable::RemoveSharedLogIfIdle()
{
    if (exclusive_ || filesReadOnly_ || writeLockHeld_ || transactionLockHeld_)
        return;
    // Under the table's write byte no other process is inside a write step,
    // so an empty log is nobody's; one that writes later makes it again.
    if (!dat_.LockRegion(kTableWriteLockOffset, 1))
        return;
    const std::string log = LogFileName();
    if (os::PathExists(log) && !TTableJournal::LogHasContent(log))
        os::DeletePath(log);
    dat_.UnlockRegion(kTableWriteLockOffset, 1);
}

bool TDataTable::AbandonedJournalPresent() const
{
    if (inMemory_ || temporary_ || exclusive_)
        return false;
    return journal_ ? journal_->SharedLogNeedsRecovery() : TTableJournal::SharedLogNeedsRecovery(LogFileName());
}

bool TDataTable::RecoverAbandonedJournal()
{
    if (inMemory_ || temporary_ || exclusive_ || filesReadOnly_)
        return false;
    bool changed = false;
    if (journal_) {
        // Writes still waiting here belong to a step whose commit failed:
        // other processes may have written since, so they are dropped with
        // every cache, and the table is what its files hold.
        changed = !transactionLockHeld_ && journal_->Pending();
        changed = journal_->AdoptSharedLog() || changed;
        // Nothing of this step was written yet; what the caches hold is stale.
        if (changed)
            journal_->Discard();
    } else {
        std::array<TFileHandler *, 3> files{&dat_, &idx_, BlobFileInUse() ? &blb_ : nullptr};
        changed = TTableJournal::RecoverSharedLog(LogFileName(), files);
    }
    if (!changed)
        return false;
    dat_.DropCachedRecords();
    idx_.DiscardPages(true);
    dat_.ReadHeader();
    idx_.TrimPageCache(true);
    idx_.ReadHeader();
    if (BlobFileInUse()) {
        blb_.DropCachedBlocks();
        blb_.ReadHeader();
    }
    return true;
}

} // namespace tabula
