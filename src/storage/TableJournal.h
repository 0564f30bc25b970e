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
//   header, 64 bytes
//      0  8  "TBLJRNL1"
//      8  8  salt, new for every generation (after every emptying)
//     16  4  format version, 2 (1: a header of bytes 0..23 alone)
//     20  4  CRC-32 of bytes 0..19
//     -- the in-place mark, rewritten after each commit of a shared table
//     24 16  boot id of the system that wrote the mark
//     40  8  applied end: every group before this offset is in place
//     48  8  the sequence number of the last of those groups (0: none)
//     56  4  CRC-32 of bytes 24..55
//     60  4  zeros: the file goes on past the applied end by this many bytes
//            of zeros, written ahead of the next groups (older builds: 0)
//   group, one per commit, repeated
//      0  4  0x50524754 ("TGRP")
//      4  4  payload length P
//      8  8  sequence number within the generation, from 1
//     16  P  entries
//   16+P  4  CRC-32 of the salt followed by bytes 0..16+P-1 of the group
//   entry
//      0  1  file: 0 .DAT, 1 .IDX, 2 .BLB
//      1  1  kind: 0 write, 1 cut (the file ends at offset), 2 size (the file
//            is cut or grown to offset), 3 end (unless a later group gives
//            the file's size, the replay cuts it to offset once it is done)
//      2  8  offset
//     10  4  data length n (0 unless a write)
//     14  n  data
//
// Replay takes groups in order while each is whole and its checksum is right;
// the first that is not ends the log. The salt in every group's checksum keeps
// the groups of an older generation, left behind by an emptying that never
// reached the disk, from passing for new ones; the emptying is synced before a
// new generation is written, so an older one can never be replayed in part.
//
// Spilled writes. A long run of changes to an exclusive table would carry
// every new record, block and index page through the log and then write it
// again in place. Instead, when the pending writes grow large, those that lie
// wholly past a file's committed end go straight into the file, uncommitted
// (Spill): nothing committed is there, so a crash loses only what was never
// committed. A run of spills starts a new generation of the log, with every
// committed write in place (a replayed size entry of an older group would cut
// the file under bytes spilled later), and before the first spilled byte a
// synced group of end entries tells a replay where each such file ends, so
// that what a crash leaves past it is cut off. The next commit syncs those files before its group goes to the log,
// and its size entry makes their bytes part of the table. Until then the
// overlay reads them from the file, and no checkpoint starts a new
// generation, which would lose the end entries. The .DAT and .BLB grow ahead
// of the spilled bytes in whole 2 MB stretches of zeros (storage/GrowAhead.h)
// that nothing reads: the commit cuts each file to its bytes, as a replay's
// end entries do after a crash.
//
// Shared tables. Every process reads the table's files in place, through one
// page cache, so a shared commit costs one sync: its group is appended and the
// log synced, the group is put in place (unsynced), and the mark moves past
// it; all of that under the write lock. As an exclusive log, a shared one
// grows ahead by zeros, so that a commit's sync writes its data alone; the
// mark counts them, and a writer sets that count to 0 before its group goes
// over them. The log keeps growing across commits
// of every process and is emptied by a checkpoint (the three files synced)
// once it is large, and by a writer's close. What a process that takes a lock
// must tell apart (see RecoverSharedLog):
//
//   - the mark is whole, from this boot, and nothing but the zeros it counts
//     follows it: every group is in place, in the page cache every process
//     reads; nothing to do;
//   - the log goes on past the mark: a writer died between its sync and its
//     mark, perhaps halfway through putting its group in place. The groups
//     past the mark are synced and put in place again (physical redo: a group
//     applied twice leaves the same bytes), the rest of a torn write cut off;
//   - the mark was written by another boot (the power went, or the system
//     restarted) or cannot be read: what the page cache held may be lost, and
//     the files hold any mix of their last checkpoint and later writes. Every
//     group is put in place again, the files synced and the log emptied. That
//     is sound because every write since the last checkpoint went through
//     the log.
//
// A system that has no boot id gets the checkpoint after every shared commit
// instead, so that its log is empty whenever no writer holds the lock.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "os/FileMap.h"
#include "os/OsFile.h"
#include "storage/LoggedWrites.h"
#include "storage/WriteOverlay.h"

namespace tabula {

class TFileHandler;

class TTableJournal {
public:
    enum TSlot : int { DataSlot = 0, IndexSlot = 1, BlobSlot = 2 };
    static constexpr int kSlots = 3;

    // shared: the table is shared with other processes (see above).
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
    // follows when it is due.
    void Sync();
    // Syncs the three files and empties the log, after a Sync (without
    // keepLog, for a log about to be removed, only the files are synced). On
    // a shared table only under the write lock.
    void Checkpoint(bool keepLog = true);
    // Drops the writes not committed (a rolled-back transaction).
    void Discard();
    // An exclusive table's pending writes that lie past their file's
    // committed end go into the file now (see above); the rest stay. False,
    // and nothing done, when none could go or more than keepAtMost bytes
    // would stay.
    bool Spill(int64_t keepAtMost);
    // Committed writes not yet in place (the disk refused them so far).
    bool HoldsLogged() const;
    // Another process put this one's log in place: what is held is there.
    void ForgetLogged();
    // At the table's close: commit, checkpoint, remove the log. A shared
    // table's journal does that only with removeShared, which its caller
    // passes while it holds the write lock; otherwise it only lets go of
    // the log.
    void Close(bool removeShared = false);

    // --- shared tables -----------------------------------------------------------

    // Under the write lock, before the step reads anything: puts in place
    // what a writer that died left undone (see above), and takes the log's
    // end from it, so that this process's next group follows the others'.
    // True when the files were written (every cache is stale).
    bool AdoptSharedLog();
    // Tells the journal that the write lock went: the next step adopts again.
    void LeaveWriteStep() { adopted_ = false; }
    // Under a read lock: the log shows a writer that died or a restart of
    // the system, so the files may be half written. Costs a stat and a read
    // of the header.
    bool SharedLogNeedsRecovery();
    // This session committed something to the log.
    bool CommittedAny() const { return committedAny_; }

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
    // A shared table's log, under the write lock, for a table that keeps no
    // journal of its own (opened read-only, or not yet open): as
    // AdoptSharedLog. True when the files were written.
    static bool RecoverSharedLog(const std::string &logPath, const std::array<TFileHandler *, kSlots> &files);
    // As SharedLogNeedsRecovery, for a table without a journal.
    static bool SharedLogNeedsRecovery(const std::string &logPath);
    // The log file for a table's data file name ("dir/Dict.DAT" -> "dir/Dict.LOG").
    static std::string LogPathFor(const std::string &dataFileName);
    // fsync of the directory holding path: a new file's name reaches the
    // disk. 0 or an errno value.
    static int SyncDirectoryOf(const std::string &path);

private:
    // Where a shared log ends and how its next group is numbered.
    struct TLogEnd {
        int64_t End = 0;
        uint64_t Salt = 0;
        uint64_t Sequence = 0;
        // The file's length, and the zeros the mark counts after End.
        int64_t Length = 0;
        int64_t Zeros = 0;
    };
    static bool RecoverShared(os::TOsFile &log, const std::string &logPath,
                              const std::array<TFileHandler *, kSlots> &files, TLogEnd &end);
    static bool NeedsRecovery(const os::TOsFile &log);
    // Opens the shared log at logPath when it is there and is not the file
    // log_ already holds; false (log_ closed) when there is none.
    bool OpenSharedLog();
    // After a shared group is in place.
    void WriteMark();
    // A new generation's header (a new salt) into header[0..63].
    void PutHeader(uint8_t *header);
    // A shared commit that failed: its group leaves the log.
    void DropSharedGroup();
    bool Persistent() const { return shared_ && persistent_; }
    void EnsureLogOpen();
    // synced: the commit is synced at once (see PrepareLogSpace).
    void AppendGroup(bool withLogged, bool synced);
    void PrepareLogSpace(int64_t end);
    // Cuts off the zeros the log grew ahead by, for a disk that has no room
    // left; false when there were none or the cut failed.
    bool GiveBackLogSpace();
    // The stretches of a slot's fresh regions that differ from what the file
    // holds before the group, in file order.
    struct TRun {
        int Slot;
        int64_t Offset;
        const uint8_t *Bytes;
        int64_t Length;
    };
    void ChangedRuns(TSlot slot, std::vector<TRun> &runs);
    // A synced group of end entries for the slots whose files are about to
    // take spilled writes; false when the log would not take it.
    bool LogSpillEnds(const bool *slots, const int64_t *ends);
    // Before a commit: the spilled bytes are on the disk before the group
    // that makes them part of the table can be.
    void SyncSpilled();
    bool SpillPending() const;
    // Cuts the spilled bytes off again (their writes were dropped).
    void DropSpilled();
    // One spilled write, into a file grown ahead of it.
    void SpillWrite(TSlot slot, int64_t offset, const uint8_t *bytes, int64_t count);
    // Cuts the zeros written ahead of the spilled bytes off every file;
    // false when there were none.
    bool GiveBackGrowth();
    // Spilled writes still grow the files ahead of them (a disk that refused
    // that once gets no more).
    bool growAhead_ = true;
    std::vector<TRun> freshRuns_;
    std::vector<uint8_t> base_;
    // count bytes of the log at offset; a read that falls short is 9217.
    int64_t LogRead(int64_t offset, void *buffer, int64_t count) const;
    void CloseLog();
    void ApplyLogged();
    // One file's logged writes, in place in large writes.
    void PutInPlace(TFileHandler &file, const TLoggedWrites &o);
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
    // Where each file's spilled, uncommitted bytes begin (its committed end
    // when they went), or -1; and whether a sync of them failed, so that the
    // next commit writes them again before it syncs (the system may have
    // dropped them).
    std::array<int64_t, kSlots> spillFrom_{-1, -1, -1};
    std::array<bool, kSlots> spillResync_{};
    os::TOsFile log_;
    // A view of log_ for the reads of logged writes (unused when the file
    // system is not the POSIX one).
    os::TFileMap logMap_;
    // Where the next group goes, and how far the log is known to be synced.
    int64_t logEnd_ = 0;
    // How long the log file is (see PrepareLogSpace).
    int64_t logLength_ = 0;
    // A shared log: the zeros the mark on disk counts past its end, and
    // whether the file past logEnd_ is known to hold nothing but zeros.
    int64_t markZeros_ = 0;
    bool zerosTrusted_ = true;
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
    int checkpointInterval_ = 1024;
    // A shared log is kept across steps (the system tells its boot id).
    bool persistent_ = false;
    // The log's end was taken from the file under the present write lock.
    bool adopted_ = false;
    bool committedAny_ = false;
    // Where the last group appended begins.
    int64_t groupStart_ = 0;
    // The last group, when it was written in one piece, until the log may
    // change under it: reads of the log at recentStart_ on take its bytes
    // from here.
    std::vector<uint8_t> groupBuffer_;
    int64_t recentStart_ = INT64_MAX;
    static constexpr size_t kRecentGroupBytes = 64 * 1024;
    void ForgetRecentGroup()
    {
        recentStart_ = INT64_MAX;
        groupBuffer_.clear();
    }
    // The last emptying of the log is not known to be on the disk.
    bool emptyingUnsynced_ = false;
    // A checkpoint ends a generation with a new header rather than emptying
    // the file (see Checkpoint).
    bool reuseLog_ = false;
    mutable std::recursive_mutex lock_;
};

} // namespace tabula
