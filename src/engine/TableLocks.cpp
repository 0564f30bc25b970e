// The lock protocol of the open table (byte layout in DataTable.h) and the
// transactions built on it.

#include <vector>

#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "engine/ReadSlotKeeper.h"
#include "errors/EngineError.h"
#include "os/OsClock.h"

namespace tabula {

bool TDataTable::LockRecord(int32_t record, const void *owner)
{
    if (LocksOff())
        return false;
    if (record <= 0)
        RaiseEngineError(err::RecordInUse, name_);
    if (heldLocks_.Test(record) && (transactionLockHeld_ || HoldsRecordLock(record, owner)))
        return false;
    const bool readLockBefore = readLockHeld_;
    bool changed = false;
    if (!StrictChangeDetection())
        changed = BeginRead();
    // The region list of the file refuses a byte this process already holds,
    // so a record another cursor of this table has locked stays busy here.
    const int tries = int(Session().LockRetryCount()) + 1;
    for (int attempt = 1;; ++attempt) {
        if (dat_.LockRecordRegion(record)) {
            heldLocks_.Set(record);
            lockOwners_[record] = owner;
            deferredUnlocks_.Clear(record);
            return changed;
        }
        if (attempt >= tries)
            break;
        lockPause_(Session().LockWaitTime());
    }
    // A failed lock leaves the table's locks as they were.
    if (readLockHeld_ && !readLockBefore)
        EndRead();
    RaiseEngineError(err::RecordInUse, name_);
}

bool TDataTable::HoldsRecordLock(int32_t record, const void *owner) const
{
    if (!heldLocks_.Test(record))
        return false;
    const auto it = lockOwners_.find(record);
    return it != lockOwners_.end() && it->second == owner;
}

void TDataTable::UnlockRecord(int32_t record, const void *owner)
{
    if (LocksOff())
        return;
    if (record <= 0 || !HoldsRecordLock(record, owner))
        RaiseEngineError(err::CannotUnlock, name_);
    if (transactionLockHeld_) {
        // Changes of the transaction are not on disk yet; the record stays
        // locked until they are.
        deferredUnlocks_.Set(record);
        return;
    }
    if (!dat_.UnlockRecordRegion(record))
        RaiseEngineError(err::CannotUnlock, name_);
    heldLocks_.Clear(record);
    lockOwners_.erase(record);
}

void TDataTable::UnlockRecordsOf(const void *owner)
{
    if (LocksOff())
        return;
    std::vector<int32_t> records;
    for (const auto &[record, holder] : lockOwners_)
        if (holder == owner && heldLocks_.Test(record))
            records.push_back(record);
    for (int32_t record : records)
        UnlockRecord(record, owner);
}

namespace {

// How long a read batch keeps its reader slots before it gives them back,
// and how long kept slots serve one step after another.
constexpr uint64_t kReadBatchSliceMs = 5;
// A waiting writer tries again every 3 ms; the batch stays out a little
// longer than that, so the writer's next try finds the slots free.
constexpr uint32_t kWriterHandoverMs = 4;
constexpr uint32_t kRenewsPerClockRead = 16;

} // namespace

bool TDataTable::BeginRead()
{
    if (LocksOff() || readLockHeld_ || writeLockHeld_ || transactionLockHeld_)
        return false;
    // Slots held without a break since the last step: no writer can have
    // been in, so there is nothing to check.
    if (ResumeKeptRead())
        return false;
    int32_t indexSlot = 0;
    if (!idx_.LockRead(indexSlot))
        RaiseEngineError(err::LockFailure, name_);
    int32_t blobSlot = 0;
    if (BlobFileInUse() && !blb_.LockRead(blobSlot)) {
        // Not kept: a slot outliving the attempt would block every writer.
        idx_.UnlockRead(indexSlot);
        RaiseEngineError(err::LockFailure, name_);
    }
    readSlots_ = {indexSlot, blobSlot};
    readLockHeld_ = true;
    ++readLockEpoch_;
    readLockSince_ = os::GetTickCount64();
    if (!recoveringJournal_ && AbandonedJournalPresent()) {
        // A writer died between its commit and its checkpoint, or the disk
        // would not take a commit in place: the files may be half written.
        // Put the log in place as a writer before reading.
        recoveringJournal_ = true;
        try {
            EndRead();
            BeginWrite();
            EndWrite();
            BeginRead();
        } catch (...) {
            recoveringJournal_ = false;
            throw;
        }
        recoveringJournal_ = false;
        return true;
    }
    return ReloadHeaders();
}

bool TDataTable::ResumeKeptRead()
{
    std::array<int32_t, 2> slots{};
    uint64_t since = 0;
    if (!TReadSlotKeeper::Instance().Take(this, slots, since))
        return false;
    readSlots_ = slots;
    readLockHeld_ = true;
    ++readLockEpoch_;
    readLockSince_ = since;
    const uint64_t now = os::GetTickCount64();
    if (now - since < kReadBatchSliceMs)
        return true;
    // A run of steps that never lets go would keep a writer out for good:
    // once a slice, one that waits gets its turn.
    if (!WriterWaiting()) {
        readLockSince_ = now;
        return true;
    }
    EndRead();
    os::Sleep(kWriterHandoverMs);
    return false;
}

void TDataTable::EndStepRead()
{
    if (!readLockHeld_ || LocksOff())
        return;
    if (!TReadSlotKeeper::Instance().Keep(this, readSlots_, readLockSince_)) {
        EndRead();
        return;
    }
    readSlots_ = {};
    readLockHeld_ = false;
}

void TDataTable::GiveBackKeptSlots()
{
    std::array<int32_t, 2> slots{};
    uint64_t since = 0;
    if (TReadSlotKeeper::Instance().Take(this, slots, since))
        ReleaseReadSlots(slots);
}

bool TDataTable::ReleaseReadSlots(std::array<int32_t, 2> slots)
{
    bool ok = true;
    if (slots[1] != 0)
        ok = blb_.UnlockRead(slots[1]);
    return idx_.UnlockRead(slots[0]) && ok;
}

bool TDataTable::WriterWaiting()
{
    if (!dat_.LockRegion(kTableWriteLockOffset, 1))
        return true;
    dat_.UnlockRegion(kTableWriteLockOffset, 1);
    return false;
}

bool TDataTable::RenewReadLock()
{
    if (LocksOff() || writeLockHeld_ || transactionLockHeld_)
        return false;
    if (!readLockHeld_)
        return BeginRead();
    // A step takes a microsecond or more: the clock, read every few steps,
    // still ends the slice in time.
    if (++renewsUnclocked_ < kRenewsPerClockRead)
        return false;
    renewsUnclocked_ = 0;
    const uint64_t now = os::GetTickCount64();
    if (now - readLockSince_ < kReadBatchSliceMs)
        return false;
    if (!WriterWaiting()) {
        readLockSince_ = now;
        return false;
    }
    EndRead();
    os::Sleep(kWriterHandoverMs);
    return BeginRead();
}

namespace {

// How long a write batch keeps the write lock, and how long it then stays
// out: readers and writers waiting for it try again every 3 ms.
constexpr uint64_t kWriteBatchSliceMs = 50;
constexpr uint32_t kBatchHandoverMs = 4;

} // namespace

void TDataTable::BeginWriteBatch() { ++writeBatchDepth_; }

void TDataTable::EndWriteBatch()
{
    if (writeBatchDepth_ == 0 || --writeBatchDepth_ > 0 || LocksOff() || !writeLockHeld_)
        return;
    try {
        FlushWriteBatch();
    } catch (...) {
        try {
            EndWrite();
        } catch (...) {
        }
        throw;
    }
    EndWrite();
}

void TDataTable::FlushWriteBatch()
{
    if (!batchPending_)
        return;
    FlushBuffers(false, batchBumpData_, batchBumpIndex_);
    batchPending_ = batchBumpData_ = batchBumpIndex_ = false;
}

void TDataTable::TakeBatchWriteLock(bool &changed)
{
    changed = BeginWrite();
    writeLockSince_ = os::GetTickCount64();
}

bool TDataTable::RenewWriteLock()
{
    bool changed = false;
    if (!WriteBatchActive())
        return BeginWrite();
    if (!writeLockHeld_) {
        TakeBatchWriteLock(changed);
        return changed;
    }
    if (os::GetTickCount64() - writeLockSince_ < kWriteBatchSliceMs)
        return false;
    FlushWriteBatch();
    if (!dat_.OpenElsewhere()) {
        // Nobody to hand the lock to: the batch goes on with it. One that
        // opens the table now waits one slice at most.
        writeLockSince_ = os::GetTickCount64();
        return false;
    }
    EndWrite();
    os::Sleep(kBatchHandoverMs);
    TakeBatchWriteLock(changed);
    return changed;
}

bool TDataTable::DeferFlush(bool bumpData, bool bumpIndex)
{
    if (!WriteBatchActive() || !writeLockHeld_)
        return false;
    batchPending_ = true;
    batchBumpData_ = batchBumpData_ || bumpData;
    batchBumpIndex_ = batchBumpIndex_ || bumpIndex;
    dat_.BumpChangeCounter();
    if (bumpIndex)
        idx_.BumpChangeCounter();
    if (BlobFileInUse() && bumpData)
        blb_.BumpChangeCounter();
    return true;
}

void TDataTable::EndRead()
{
    if (!readLockHeld_ || LocksOff())
        return;
    const bool ok = ReleaseReadSlots(readSlots_);
    readSlots_ = {};
    readLockHeld_ = false;
    if (!ok)
        RaiseEngineError(err::CannotUnlock, name_);
}

bool TDataTable::BeginWrite()
{
    if (writeLockHeld_ || LocksOff())
        return false;
    if (readLockHeld_)
        EndRead();
    if (inTransaction_ && transactionLogAdopted_) {
        // The transaction lock keeps every other writer out, and what the
        // steps write waits in the journal until the commit, which takes the
        // whole write lock: readers lose nothing by going on meanwhile.
        writeLockHeld_ = true;
        lightWriteStep_ = true;
        return false;
    }
    // Kept slots lie in the writer range too.
    GiveBackKeptSlots();
    const bool takeDataByte = !transactionLockHeld_;
    if (takeDataByte && !dat_.LockTableWriteRegion())
        RaiseEngineError(err::LockFailure, name_);
    if (!idx_.LockWrite()) {
        if (takeDataByte)
            dat_.UnlockTableWriteRegion();
        RaiseEngineError(err::LockFailure, name_);
    }
    if (BlobFileInUse() && !blb_.LockWrite()) {
        idx_.UnlockWrite();
        if (takeDataByte)
            dat_.UnlockTableWriteRegion();
        RaiseEngineError(err::LockFailure, name_);
    }
    writeLockHeld_ = true;
    try {
        if (RecoverAbandonedJournal())
            return true;
        // Under the transaction lock nobody else can have written, nor
        // touched the log after this step adopted it.
        if (transactionLockHeld_) {
            transactionLogAdopted_ = inTransaction_ && journal_ != nullptr;
            return false;
        }
        return ReloadHeaders();
    } catch (...) {
        // The step does not start, so nothing may keep other processes out.
        try {
            EndWrite();
        } catch (...) {
        }
        throw;
    }
}

void TDataTable::EndWrite()
{
    if (!writeLockHeld_ || LocksOff())
        return;
    if (lightWriteStep_) {
        writeLockHeld_ = lightWriteStep_ = false;
        return;
    }
    bool ok = true;
    if (BlobFileInUse())
        ok = blb_.UnlockWrite();
    ok = idx_.UnlockWrite() && ok;
    if (!transactionLockHeld_)
        ok = dat_.UnlockTableWriteRegion() && ok;
    writeLockHeld_ = false;
    if (journal_)
        journal_->LeaveWriteStep();
    if (!ok)
        RaiseEngineError(err::LockFailure, name_);
}

void TDataTable::ReleaseAllLocks()
{
    if (!LocksOff()) {
        GiveBackKeptSlots();
        for (int32_t n = heldLocks_.NextSet(1); n != 0; n = heldLocks_.NextSet(n + 1))
            dat_.UnlockRecordRegion(n);
        if (readLockHeld_) {
            if (readSlots_[1] != 0)
                blb_.UnlockRead(readSlots_[1]);
            idx_.UnlockRead(readSlots_[0]);
        }
        if (writeLockHeld_ && !lightWriteStep_) {
            if (BlobFileInUse())
                blb_.UnlockWrite();
            idx_.UnlockWrite();
        }
        if (writeLockHeld_ || transactionLockHeld_)
            dat_.UnlockTableWriteRegion();
    }
    // A batch still open here has lost its changes' flush with its cursor.
    writeBatchDepth_ = 0;
    batchPending_ = batchBumpData_ = batchBumpIndex_ = false;
    if (journal_)
        journal_->LeaveWriteStep();
    heldLocks_.ClearAll();
    lockOwners_.clear();
    deferredUnlocks_.ClearAll();
    readLockHeld_ = writeLockHeld_ = transactionLockHeld_ = false;
    lightWriteStep_ = transactionLogAdopted_ = false;
    readSlots_ = {};
}

void TDataTable::ReleaseTransactionLocks()
{
    if (!transactionLockHeld_)
        return;
    const bool released = dat_.UnlockTableWriteRegion();
    transactionLockHeld_ = transactionLogAdopted_ = false;
    for (int32_t n = deferredUnlocks_.NextSet(1); n != 0; n = deferredUnlocks_.NextSet(n + 1)) {
        if (heldLocks_.Test(n))
            dat_.UnlockRecordRegion(n);
        heldLocks_.Clear(n);
        lockOwners_.erase(n);
    }
    deferredUnlocks_.ClearAll();
    if (!released)
        RaiseEngineError(err::LockFailure, name_);
}

void TDataTable::StartTransaction()
{
    if (readOnly_ || inTransaction_)
        return;
    if (exclusive_)
        FlushBuffers(false, false, false);
    inTransaction_ = true;
    if (!exclusive_) {
        if (!dat_.LockTableWriteRegion()) {
            inTransaction_ = false;
            RaiseEngineError(err::LockFailure, name_);
        }
        transactionLockHeld_ = true;
    }
    ReloadHeaders();
}

void TDataTable::EndLightWriteStep()
{
    // A write batch may still hold a step of the transaction, which took no
    // write ranges: whatever writes after the transaction takes them anew.
    if (lightWriteStep_)
        writeLockHeld_ = lightWriteStep_ = false;
}

void TDataTable::CommitTransaction()
{
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    EndLightWriteStep();
    try {
        BeginWrite();
        FlushBuffers(true, true, true);
        FlushToDisk();
        // Everything a write batch held back went out with it.
        batchPending_ = batchBumpData_ = batchBumpIndex_ = false;
        EndWrite();
    } catch (...) {
        try {
            EndWrite();
        } catch (...) {
        }
        try {
            ReleaseTransactionLocks();
        } catch (...) {
        }
        throw;
    }
    ReleaseTransactionLocks();
}

void TDataTable::RollbackTransaction()
{
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    EndLightWriteStep();
    // A write batch inside the transaction has nothing left to publish.
    batchPending_ = batchBumpData_ = batchBumpIndex_ = false;
    try {
        // Everything the transaction wrote, evicted from the caches or not,
        // is still in the journal's overlay: none of it reaches the files.
        if (journal_)
            journal_->Discard();
        DiscardBuffers(true);
    } catch (...) {
        try {
            ReleaseTransactionLocks();
        } catch (...) {
        }
        throw;
    }
    ReleaseTransactionLocks();
}

} // namespace tabula
