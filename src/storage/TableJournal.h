#pragma once
// The table's redo log: makes each flush of a table's three files all or
// nothing, and a flush that returned permanent.
//
// While a table is open for writing, what the engine writes to its .DAT, .IDX
// and .BLB does not reach them at once: it lands in an overlay per file
// (TWriteOverlay) that reads through the same handlers see. A commit appends
// the new writes to the log beside the table (`Dict.LOG` next to `Dict.DAT`)
// as one checksummed group. Once the log is synced the group survives a kill
// or a power cut, and only then are its regions written in place (.BLB, then
// .DAT, then .IDX: blocks before the records that point to them, records
// before their keys). A checkpoint syncs the three files and empties the log.
// Opening a table whose log holds groups replays them first; a group applied
// twice leaves the same bytes, so a crash during the replay costs nothing
// either. The three files stay exactly in their own format: the log is the
// only thing added, and a table closed cleanly has none.
//
// A commit may leave the sync for later (Commit(false)): the group is in the
// log, so a killed process loses nothing, and the next Sync makes it safe
// from a power cut too. Until then the disk files stay untouched, so a power
// cut finds them as the last sync left them; reads of what was committed take
// its bytes from the log (TLoggedWrites), so a long run of commits costs no
// memory.
//
// Log layout, little-endian:
//
//   header, 24 bytes
//      0  8  "TBLJRNL1"
//      8  8  salt, new for every generation (after every emptying)
//     16  4  format version, 1
//     20  4  CRC-32 of bytes 0..19
//   group, one per commit, repeated
//      0  4  0x50524754 ("TGRP")
//      4  4  payload length P
//      8  8  sequence number within the generation, from 1
//     16  P  entries
//   16+P  4  CRC-32 of the salt followed by bytes 0..16+P-1 of the group
//   entry
//      0  1  file: 0 .DAT, 1 .IDX, 2 .BLB
//      1  1  kind: 0 write, 1 cut (the file ends at offset), 2 size (the file
//            is cut or grown to offset)
//      2  8  offset
//     10  4  data length n (0 unless a write)
//     14  n  data
//
// Replay takes groups in order while each is whole and its checksum is right;
// the first that is not ends the log. The salt in every group's checksum keeps
// the groups of an older generation, left behind by an emptying that never
// reached the disk, from passing for new ones.
//
// Shared tables commit and checkpoint inside every write step, so the log is
// empty whenever no writer holds the write lock; a log found not empty by a
// process holding a read or write lock was left by a writer that died.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "os/OsFile.h"
#include "storage/LoggedWrites.h"
#include "storage/WriteOverlay.h"

namespace tabula {

class TFileHandler;

class TTableJournal {
public:
    enum TSlot : int { DataSlot = 0, IndexSlot = 1, BlobSlot = 2 };
    static constexpr int kSlots = 3;

    // shared: every commit is checkpointed at once (see above).
    TTableJournal(std::string logPath, bool shared);
    ~TTableJournal();
    TTableJournal(const TTableJournal &) = delete;
    TTableJournal &operator=(const TTableJournal &) = delete;

    const std::string &LogPath() const { return logPath_; }
    void Attach(TSlot slot, TFileHandler *file);
    // Makes the log now (and its directory entry durable), so that a table
    // open for writing always has one: its presence tells the next opener
    // that the table was not closed.
    void CreateLog();

    // --- what the handlers route through the journal ---------------------------
    bool Holds(TSlot slot) const { return fresh_[slot].Touched() || logged_[slot].Touched(); }
    void Write(TSlot slot, int64_t offset, const void *data, int64_t count);
    void Cut(TSlot slot, int64_t length);
    int64_t Read(TSlot slot, int64_t offset, void *buffer, int64_t count);
    int64_t Size(TSlot slot);

    // --- commits ---------------------------------------------------------------
    bool Pending() const;
    int64_t PendingBytes() const;
    // Logs the writes made since the last commit as one group (nothing when
    // none). With sync, also Sync(). A log that cannot be written or synced
    // raises 9218 and keeps every write, so the next commit carries it again.
    void Commit(bool sync = true);
    // Syncs the log, then puts every logged write in place; a checkpoint
    // follows when it is due (always for a shared table).
    void Sync();
    // Syncs the three files and empties the log, after a Sync.
    void Checkpoint();
    // Drops the writes not committed (a rolled-back transaction).
    void Discard();
    // Committed writes not yet in place (the disk refused them so far).
    bool HoldsLogged() const;
    // Another process put this one's log in place: what is held is there.
    void ForgetLogged();
    // At the table's close: commit, checkpoint, remove the log.
    void Close();

    // Commits between checkpoints of an exclusive table; tests lower it.
    void SetCheckpointInterval(int commits) { checkpointInterval_ = commits; }

    // --- recovery ----------------------------------------------------------------

    // True when a log with something in it lies at logPath.
    static bool LogHasContent(const std::string &logPath);
    // Applies every whole group of the log at logPath to the open files (null
    // entries are skipped), syncs them and empties the log. Returns whether
    // any group was applied. A log that cannot be read raises 9217.
    static bool Replay(const std::string &logPath, const std::array<TFileHandler *, kSlots> &files);
    // After a replay: the log emptied (a shared table's, which another
    // process may hold open) or removed.
    static void EmptyLog(const std::string &logPath, bool remove);
    // The log file for a table's data file name ("dir/Dict.DAT" -> "dir/Dict.LOG").
    static std::string LogPathFor(const std::string &dataFileName);
    // fsync of the directory holding path: a new file's name reaches the
    // disk. 0 or an errno value.
    static int SyncDirectoryOf(const std::string &path);

private:
    void EnsureLogOpen();
    void AppendGroup(bool withLogged);
    // count bytes of the log at offset; a read that falls short is 9217.
    int64_t LogRead(int64_t offset, void *buffer, int64_t count) const;
    void ApplyLogged();
    void ApplySharedOrUndo();
    int64_t LoggedRead(TSlot slot, int64_t offset, void *buffer, int64_t count);
    int64_t LoggedSize(TSlot slot);
    [[noreturn]] void RaiseLog(uint16_t code) const;

    std::string logPath_;
    bool shared_;
    std::array<TFileHandler *, kSlots> files_{};
    // Written since the last commit.
    std::array<TWriteOverlay, kSlots> fresh_;
    // In the log, not yet in place; the fresh writes lie over these.
    std::array<TLoggedWrites, kSlots> logged_;
    os::TOsFile log_;
    // Where the next group goes, and how far the log is known to be synced.
    int64_t logEnd_ = 0;
    int64_t syncedEnd_ = 0;
    uint64_t salt_ = 0;
    uint64_t sequence_ = 0;
    uint64_t syncedSequence_ = 0;
    // A sync failed: what the log holds past syncedEnd_ cannot be trusted
    // (the system may have dropped it), so the next group carries every
    // logged write again from there.
    bool relog_ = false;
    // The log's directory entry is known to be on the disk.
    bool directorySynced_ = true;
    int commitsSinceCheckpoint_ = 0;
    int checkpointInterval_ = 64;
    mutable std::recursive_mutex lock_;
};

} // namespace tabula
