#pragma once
// The open table: the one object that owns a table's three files while any
// cursor of its directory uses them, and every lock the engine places in
// them.
//
// Locks are exclusive byte-range locks far beyond the data (which stays below
// 2,000,000,001 in every file):
//
//   lock                       file        first byte        length  when busy
//   -------------------------  ----------  ----------------  ------  ----------------------------
//   record n                   .DAT        0x7FFFFFFE - n    1       LockRetryCount more tries,
//                                                                    LockWaitTime ms apart: 10258
//   write, also transaction    .DAT        0x7FFFFFFF        1       8192 more, 3 ms apart: 10249
//   write (writer range)       .IDX, .BLB  0x7FFF0000        0xFFFF  8192 more, 3 ms apart: 10249
//   read (reader slot s)       .IDX, .BLB  0x7FFFFFFF - s    1       8192 more, new random slot
//                                                                    each time, 3 ms apart: 10249
//
// s is drawn from 1..65534, so every reader slot lies inside the writer
// range: readers coexist, a writer waits for all of them, and no reader gets
// in while a writer holds the range. A cursor step's slots outlive it by a
// moment, for the next step to take up (TReadSlotKeeper). The .BLB takes
// part only when the table has BLOB fields. Record 99,999,999 locks byte
// 2,047,483,647, still above every data byte.
//
// An exclusive table, or one whose files had to be opened read-only, takes
// none of these: every lock operation returns at once, and the system's share
// mode keeps other processes out.
//
// Taking order: write lock (.DAT byte, .IDX range, .BLB range) before a
// record lock; reader slots .IDX before .BLB. Releases go in reverse.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/DataDirectory.h"
#include "engine/RecordsBitmap.h"
#include "engine/TableDefinition.h"
#include "index/IndexFile.h"
#include "index/IndexTableLink.h"
#include "storage/BlobFile.h"
#include "storage/BlobTableLink.h"
#include "storage/DataFile.h"
#include "storage/DataTableLink.h"
#include "storage/TableJournal.h"

namespace tabula {

class TDataSession;

class TDataTable : public TDataTableLink, public TBlobTableLink, public TIndexTableLink {
public:
    // name is normalised (".DAT").
    TDataTable(TDataDirectory &directory, std::string name, const TTableOpenOptions &options);
    // A table still open is closed as its last user would close it.
    ~TDataTable() override;
    TDataTable(const TDataTable &) = delete;
    TDataTable &operator=(const TDataTable &) = delete;

    // --- files ------------------------------------------------------------------

    // The first user's open; the open count becomes 1. A missing .IDX is
    // made anew, holding only the deleted-record index (IndexRebuilt). On
    // any error the files are closed again and the error passes on.
    void Open();
    // One user's close. The last one writes an exclusive table's buffers,
    // releases every lock and closes the files; discard drops a temporary
    // table's buffers unwritten instead.
    void Close(bool discard);
    // Makes the files of a new table and leaves it open (count 1, exclusive).
    // A failure removes what was made.
    void CreateFiles(const TTableCreateDefinition &definition);
    // On a closed table.
    void DeleteFiles();
    // To the backup names (.DBK, .IBK, .BBK) or to newName, which is placed in
    // the directory unless it holds a path or the table is in memory.
    void RenameFiles(const std::string &newName, bool backup);

    // --- locks --------------------------------------------------------------------

    // Record locks belong to an owner (the cursor that locked the record; null
    // for the table's own use): a record another owner of this table holds is
    // as busy as one another process holds. Locking a record the same owner
    // already holds takes nothing more and returns false.
    // true when the read lock taken along (lazy change detection) found the
    // headers changed; that read lock is the caller's step's to end. 10258 for
    // record 0 or after the retries.
    bool LockRecord(int32_t record, const void *owner = nullptr);
    // 10242 for record 0, or for a lock this owner does not hold.
    void UnlockRecord(int32_t record, const void *owner = nullptr);
    // Every record lock of an owner that goes away (a cursor closing).
    void UnlockRecordsOf(const void *owner);
    // Held by anyone on this table / by this owner.
    bool HoldsRecordLock(int32_t record) const { return heldLocks_.Test(record); }
    bool HoldsRecordLock(int32_t record, const void *owner) const;
    // Reader slots for one cursor step; true when the headers had changed.
    // Slots kept from the last step (EndStepRead) are taken up again
    // without a lock call or a check.
    bool BeginRead();
    void EndRead();
    // At the end of a cursor step: the slots stay held for a moment
    // (TReadSlotKeeper), for the next step to take up; the read lock counts
    // as given back.
    void EndStepRead();
    // For a read batch (TDataCursor::BeginReadBatch), which keeps the read
    // lock across steps: takes it when it is not held; once it has been held
    // for a slice of a few milliseconds, gives it back to a writer that
    // waits for it and takes it again after. true when the headers had
    // changed.
    bool RenewReadLock();
    // Write batches: the inserts, modifies and deletes of a long run (an
    // import) share one write lock and one flush, instead of a lock and a
    // flush each. The batch gives the lock back (after flushing) at the next
    // change once it has held it for a slice of some tens of milliseconds,
    // so the readers and writers of other processes get their turn, and at
    // its end. Nothing may wait long (for input) inside a batch. Batches
    // nest; nothing happens for an exclusive table.
    void BeginWriteBatch();
    // Flushes what the batch changed and gives its write lock back.
    void EndWriteBatch();
    bool WriteBatchActive() const { return writeBatchDepth_ > 0 && !LocksOff(); }
    // The write lock for one change inside a batch; true when the headers
    // had changed.
    bool RenewWriteLock();
    // Inside a batch the flush of one change waits for the batch's; the
    // change counters move at once for the other cursors of this process.
    // false (nothing done) outside a batch.
    bool DeferFlush(bool bumpData, bool bumpIndex);
    // For one insert, modify or delete; true when the headers had changed.
    // A read lock of this table is ended first: the writer range covers its
    // own reader slot.
    bool BeginWrite();
    void EndWrite();

    // Re-reads the headers and drops what another process made stale;
    // true when anything changed.
    bool ReloadHeaders();

    // --- buffers ------------------------------------------------------------------

    // Writes every buffered change out as one commit of the journal: when it
    // returns, the changes survive a kill of the process, all or nothing.
    void FlushBuffers(bool trim, bool bumpData, bool bumpIndex);
    void DiscardBuffers(bool reread);
    // Makes what FlushBuffers wrote survive a power cut too: the journal's
    // log is synced (or, without a journal, the three files).
    void FlushToDisk();
    // After an update of an exclusive table: flushes when the changes held
    // back have grown large, so a long run of updates stays bounded in memory.
    void FlushIfLarge();
    // How many bytes of changes FlushIfLarge lets wait; tests lower it.
    void SetLargePending(int64_t bytes) { largePending_ = bytes; }
    // Bytes of changes held in memory for the next commit (a transaction's
    // stay there until it ends).
    int64_t PendingBytes() const;
    // Under the write lock of a shared table: what a writer that died (or a
    // restart of the system) left out of place is put in place, and every
    // buffer dropped; the journal learns where the log ends. True when
    // anything was put in place.
    bool RecoverAbandonedJournal();
    // A shared reader's check that no writer died halfway and the system did
    // not restart since the last checkpoint (see TTableJournal).
    bool AbandonedJournalPresent() const;
    // The journal of a table open for writing on disk; null otherwise.
    TTableJournal *Journal() const { return journal_.get(); }

    // --- transactions (query engine) -------------------------------------------------

    void StartTransaction();
    void CommitTransaction();
    void RollbackTransaction();

    // --- state ----------------------------------------------------------------------

    TDataDirectory &Directory() const { return directory_; }
    TDataSession &Session() const;
    const std::string &Name() const { return name_; }
    int32_t OpenCount() const { return openCount_; }
    // Another cursor of the directory opened the table.
    void AddUser() { ++openCount_; }
    bool IsOpen() const { return open_; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }
    bool FilesReadOnly() const { return filesReadOnly_; }
    bool InMemory() const { return inMemory_; }
    bool Temporary() const { return temporary_; }
    bool Sequential() const { return sequential_; }
    // Only while closed (an entry kept by a transaction being reopened).
    void SetOptions(const TTableOpenOptions &options);
    bool IndexRebuilt() const { return indexRebuilt_; }
    bool HasBlobFields() const { return dat_.IsOpen() && dat_.BlobFieldCount() > 0; }
    bool InTransaction() const { return inTransaction_; }
    bool ReadLockHeld() const { return readLockHeld_; }
    // Moves on each time the read lock is taken: the same value while it is
    // held means it has been held without a break, so no other process wrote.
    uint32_t ReadLockEpoch() const { return readLockEpoch_; }
    bool WriteLockHeld() const { return writeLockHeld_; }
    bool TransactionLockHeld() const { return transactionLockHeld_; }
    // Reader slots in use: the .IDX and the .BLB one of the read lock, 0 if none.
    std::array<int32_t, 2> ReadSlots() const { return readSlots_; }

    // The full names of the three files.
    std::string DataFileName() const { return FilePath(".DAT"); }
    std::string IndexFileName() const { return FilePath(".IDX"); }
    std::string BlobFileName() const { return FilePath(".BLB"); }

    TDataFile &DataFile() { return dat_; }
    TIndexFile &IndexFile() { return idx_; }
    TBlobFile &BlobFile() { return blb_; }
    const TDataFile &DataFile() const { return dat_; }
    const TIndexFile &IndexFile() const { return idx_; }
    const TBlobFile &BlobFile() const { return blb_; }

    // The pause between record lock tries; tests count the tries through it.
    void SetLockPause(std::function<void(uint32_t)> pause) { lockPause_ = std::move(pause); }

    // --- what the files ask of their table ----------------------------------------

    std::string DataTableName() const override { return name_; }
    bool DataWriteLockHeld() const override { return writeLockHeld_; }
    bool StrictChangeDetection() const override;
    bool KeepsInsertionOrder() const override;
    std::string BlobTableName() const override { return name_; }
    bool BlobWriteLockHeld() const override { return writeLockHeld_; }
    bool BlobEncrypted() const override { return dat_.IsOpen() && dat_.Encrypted(); }
    int32_t NextBlobChangeNumber() override { return dat_.NextBlobChangeNumber(); }
    std::string IndexTableName() const override { return name_; }
    bool TransactionActive() const override { return transactionLockHeld_ || inTransaction_; }
    bool IndexEncrypted() const override { return dat_.IsOpen() && dat_.Encrypted(); }

private:
    std::string FilePath(const char *extension) const;
    void ConfigureHandlers();
    void CloseFiles();
    std::string LogFileName() const { return TTableJournal::LogPathFor(DataFileName()); }
    // Before the files are read: a log left by a process that died is
    // replayed, under the same locks a writer takes.
    void RecoverJournalBeforeOpen();
    void StartJournal();
    void StopJournal();
    // At a shared table's close: its empty log goes when no writer is busy.
    void RemoveSharedLogIfIdle();
    // Every lock this table holds, without raising: the files close next.
    void ReleaseAllLocks();
    void ReleaseTransactionLocks();
    void EndLightWriteStep();
    bool LocksOff() const { return exclusive_ || filesReadOnly_; }
    // Another writer holds the .DAT write byte: it is waiting for the reader
    // slots to go, or writing.
    bool WriterWaiting();
    // The slots the keeper holds for this table become the read lock; false
    // when there are none, or when they went to let a waiting writer in.
    bool ResumeKeptRead();
    // Whatever the keeper holds for this table, released now.
    void GiveBackKeptSlots();
    // Unlocks reader slots (.BLB, then .IDX); false when one would not go.
    // Also called by the keeper's thread, under its lock.
    bool ReleaseReadSlots(std::array<int32_t, 2> slots);
    friend class TReadSlotKeeper;
    // What a write batch changed, written and published.
    void FlushWriteBatch();
    void TakeBatchWriteLock(bool &changed);
    bool BlobFileInUse() const { return HasBlobFields() && blb_.IsOpen(); }

    TDataDirectory &directory_;
    int32_t openCount_ = 0;
    std::string name_;
    bool open_ = false;
    bool exclusive_ = false;
    // About what the caches hold at most: the memory a long run of updates
    // keeps is bounded about as closely.
    int64_t largePending_ = 512 * 1024;
    bool readOnly_ = false;
    bool filesReadOnly_ = false;
    bool inMemory_ = false;
    bool temporary_ = false;
    bool sequential_ = false;
    TDataFile dat_;
    TIndexFile idx_;
    TBlobFile blb_;
    bool indexRebuilt_ = false;
    TRecordsBitmap heldLocks_;
    // Who holds each set bit of heldLocks_.
    std::unordered_map<int32_t, const void *> lockOwners_;
    TRecordsBitmap deferredUnlocks_;
    bool readLockHeld_ = false;
    uint32_t readLockEpoch_ = 0;
    bool writeLockHeld_ = false;
    std::array<int32_t, 2> readSlots_{};
    uint64_t readLockSince_ = 0; // monotonic ms
    uint32_t renewsUnclocked_ = 0;
    int writeBatchDepth_ = 0;
    uint64_t writeLockSince_ = 0; // monotonic ms, while a batch holds it
    bool batchPending_ = false;
    bool batchBumpData_ = false;
    bool batchBumpIndex_ = false;
    bool transactionLockHeld_ = false;
    bool inTransaction_ = false;
    // A step of the transaction adopted the log under the transaction lock:
    // the later ones take no write ranges (see BeginWrite).
    bool transactionLogAdopted_ = false;
    bool lightWriteStep_ = false;
    std::function<void(uint32_t)> lockPause_;
    std::unique_ptr<TTableJournal> journal_;
    bool recoveringJournal_ = false;
};

} // namespace tabula
