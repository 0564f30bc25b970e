#pragma once
// Pieces the cursor's source files share: lock scopes that release on every
// path, a scoped flag, and the step wrapper every navigation runs in.

#include <cstdint>

#include "engine/DataCursor.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"

namespace tabula {

// The read lock for one step or check; only what this scope took is
// released, and a failing release never escapes a destructor (the lock byte
// goes with the file handle at close at the latest).
class TReadLockScope {
public:
    explicit TReadLockScope(TDataTable &table) : table_(table)
    {
        const bool before = table_.ReadLockHeld();
        changed_ = table_.BeginRead();
        took_ = !before && table_.ReadLockHeld();
    }
    ~TReadLockScope()
    {
        if (took_) {
            try {
                table_.EndRead();
            } catch (...) {
            }
        }
    }
    TReadLockScope(const TReadLockScope &) = delete;
    TReadLockScope &operator=(const TReadLockScope &) = delete;
    bool Changed() const { return changed_; }

private:
    TDataTable &table_;
    bool changed_ = false;
    bool took_ = false;
};

// The write lock of one insert, modify or delete.
class TWriteLockScope {
public:
    explicit TWriteLockScope(TDataTable &table) : table_(table)
    {
        if (table_.WriteBatchActive()) {
            // The batch keeps the lock past this change.
            changed_ = table_.RenewWriteLock();
            return;
        }
        const bool before = table_.WriteLockHeld();
        changed_ = table_.BeginWrite();
        took_ = !before && table_.WriteLockHeld();
    }
    ~TWriteLockScope() { Release(); }
    TWriteLockScope(const TWriteLockScope &) = delete;
    TWriteLockScope &operator=(const TWriteLockScope &) = delete;
    bool Changed() const { return changed_; }
    void Release()
    {
        if (took_) {
            took_ = false;
            try {
                table_.EndWrite();
            } catch (...) {
            }
        }
    }

private:
    TDataTable &table_;
    bool changed_ = false;
    bool took_ = false;
};

// A record lock taken for the length of one change; released unless the
// change hands it on (an edit keeps its lock after a failed post).
class TRecordLockScope {
public:
    TRecordLockScope(TDataTable &table, int32_t record, const void *owner)
        : table_(table), record_(record), owner_(owner)
    {
        const bool before = table_.HoldsRecordLock(record, owner);
        changed_ = table_.LockRecord(record, owner);
        took_ = !before && table_.HoldsRecordLock(record, owner);
    }
    ~TRecordLockScope() { Release(); }
    TRecordLockScope(const TRecordLockScope &) = delete;
    TRecordLockScope &operator=(const TRecordLockScope &) = delete;
    bool Changed() const { return changed_; }
    void Release()
    {
        if (took_) {
            took_ = false;
            try {
                table_.UnlockRecord(record_, owner_);
            } catch (...) {
            }
        }
    }

private:
    TDataTable &table_;
    int32_t record_;
    const void *owner_;
    bool changed_ = false;
    bool took_ = false;
};

class TFlagScope {
public:
    explicit TFlagScope(bool &flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = old_; }
    TFlagScope(const TFlagScope &) = delete;
    TFlagScope &operator=(const TFlagScope &) = delete;

private:
    bool &flag_;
    bool old_;
};

// A move that keeps answering "restart" means the table keeps changing
// faster than one descent, or a damaged index sends us round in circles.
inline constexpr int kMaxRestarts = 64;

template <class F>
auto TDataCursor::RunStep(F &&op, bool alwaysLock, bool readOnly) -> decltype(op())
{
    CheckOpen();
    const bool outer = stepDepth_ == 0;
    ++stepDepth_;
    struct TExit {
        TDataCursor &cursor;
        bool outer;
        ~TExit()
        {
            --cursor.stepDepth_;
            if (outer)
                cursor.EndStep();
        }
    } exit{*this, outer};
    if (outer)
        BeginStep(alwaysLock, readOnly);
    for (int attempt = 0;; ++attempt) {
        try {
            return op();
        } catch (const TSearchRestart &) {
            // A page or record fetch found the table changed and the cursor
            // is back where the step began: the move starts over from there.
            if (attempt >= kMaxRestarts)
                Raise(err::IndexCorrupt);
        }
    }
}

} // namespace tabula
