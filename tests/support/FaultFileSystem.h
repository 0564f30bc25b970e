#pragma once
// A file system for tests that breaks on purpose. It passes every operation to
// the real one (POSIX unless told otherwise) and on request:
//
//  - fails the n-th write (pwrite or length change) or the n-th sync (fdatasync
//    or directory sync) with EIO, ENOSPC or a short write, counted over every
//    file or over the files whose name ends with a given suffix (".BLB");
//  - cuts the power: every write and length change since a file's last sync is
//    undone (or torn: a seeded random subset of the unsynced 512-byte sectors
//    kept), files created since their directory's last sync disappear, and from
//    then on every operation but the byte-range locks fails with EIO until
//    Disarm(), so objects being destroyed cannot write any more; the system
//    then counts as restarted (os::BootId() changes).
//
// A vectored write counts as one write of its pieces joined.
// A write through a descriptor opened with O_DSYNC counts as synced. To undo
// writes it keeps, per file, the synced bytes of every sector written since the
// last sync and the synced length; a file first seen counts as synced as it is.
// Not modelled: renames and removals are durable at once; reads never fail.
//
// Counting: Writes() and Syncs() count the operations since the last
// ResetCounts(), so a test can run an operation once to learn how many there
// are and then fail each in turn (see FaultMatrix.h).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "os/FileSystem.h"

namespace faultfs {

enum class TFaultOp { Write, Sync };

enum class TWriteFault {
    Eio,       // nothing written, EIO
    NoSpace,   // nothing written, ENOSPC
    ShortWrite // the first half written, then ENOSPC
};

enum class TCutMode {
    Drop, // every unsynced change undone
    Tear  // each unsynced sector kept or undone at random (seeded)
};

// One counted operation, as the log keeps it.
struct TFileEvent {
    TFaultOp Op = TFaultOp::Write;
    std::string Path;   // the file's name when it was opened ("" if unknown)
    int64_t Offset = 0; // write: first byte; length change: the new length
    int64_t Length = 0; // bytes asked to write; 0 for a length change or sync
    bool LengthChange = false;
    bool Directory = false; // a directory sync
};

std::string Describe(const TFileEvent &e);

inline constexpr int64_t kSectorSize = 512;

class TFaultFileSystem final : public tabula::os::TOsFileSystem {
public:
    explicit TFaultFileSystem(tabula::os::TOsFileSystem &base = tabula::os::PosixFileSystem());
    ~TFaultFileSystem() override;

    // ---- counting
    // Operations since the last ResetCounts(), only those on files whose name
    // ends with suffix (ASCII case ignored) when one is given.
    int64_t Writes(const std::string &suffix = {}) const;
    int64_t Syncs(const std::string &suffix = {}) const;
    // The counted operations in order (kept only while RecordEvents is on).
    std::vector<TFileEvent> Events() const;
    void ResetCounts();
    void SetRecordEvents(bool on);

    // ---- planned faults; nth counts matching operations from the call on, 1 first
    // The nth matching write fails; with andAfter every later one as well (a
    // full disk stays full).
    void FailWrite(int64_t nth, TWriteFault fault, const std::string &suffix = {}, bool andAfter = false);
    void FailSync(int64_t nth, int error = 5 /* EIO */, const std::string &suffix = {}, bool andAfter = false);
    // The power goes right after the nth matching operation of the kind
    // returned (the operation itself completes).
    void CutPowerAfter(TFaultOp op, int64_t nth, TCutMode mode = TCutMode::Drop, uint32_t seed = 0,
                       const std::string &suffix = {});
    // The power goes now.
    void CutPower(TCutMode mode = TCutMode::Drop, uint32_t seed = 0);

    // How many planned faults fired (a write or sync failed, or a cut).
    int64_t FaultsFired() const;
    bool PowerCut() const;
    // The operation at which the last planned fault fired.
    TFileEvent LastFaultEvent() const;

    // Drops every planned fault and turns the power back on; what the files
    // hold now stays as it is.
    void Disarm();
    // Takes everything the files hold now as durable (a clean shutdown): no
    // unsynced writes, no unsynced directory entries.
    void Settle();

    // Whether a cut removes the files created since their directory was last
    // synced (on by default).
    void SetDropUnsyncedCreates(bool on);

    // ---- the seam
    int Open(const std::string &path, int flags, mode_t mode, int &fd) override;
    int Close(int fd) override;
    int ReadAt(int fd, void *buffer, size_t count, int64_t offset, size_t &done) override;
    int WriteAt(int fd, const void *buffer, size_t count, int64_t offset, size_t &done) override;
    // One counted write, as the system takes the call: a fault fails it
    // whole or (a short write) stops it inside any of its pieces.
    int WriteAtv(int fd, const struct iovec *pieces, int count, int64_t offset, size_t &done) override;
    int Truncate(int fd, int64_t length) override;
    int FileStat(int fd, struct stat &st) override;
    int SyncData(int fd) override;
    int Advise(int fd, bool sequential) override;
    int Lock(int fd, int cmd, struct flock &lock) override;
    int PathStat(const std::string &path, bool followLinks, struct stat &st) override;
    int ListDirectory(const std::string &dir, std::vector<std::string> &names) override;
    int RenameNoReplace(const std::string &from, const std::string &to) override;
    int Unlink(const std::string &path) override;
    int SyncDirectory(const std::string &dir) override;

private:
    using TFileKey = std::pair<dev_t, ino_t>;

    // What a power cut would leave of one file.
    struct TFileState {
        std::string Path;
        int64_t SyncedLength = 0;
        // Sector number -> the sector's synced bytes (zero past SyncedLength).
        std::map<int64_t, std::vector<uint8_t>> PreImages;
        bool LengthChanged = false;
    };
    struct TDescriptor {
        TFileKey Key{};
        bool DataSync = false; // O_DSYNC
        bool Writable = false;
    };
    struct TRule {
        TFaultOp Op = TFaultOp::Write;
        int64_t Remaining = 0; // matching operations until it fires
        std::string Suffix;
        bool AndAfter = false;
        bool Cut = false; // cut the power after the operation instead of failing it
        TWriteFault WriteFault = TWriteFault::Eio;
        int SyncError = 0;
        TCutMode Mode = TCutMode::Drop;
        uint32_t Seed = 0;
        bool Fired = false;
    };
    // What the rules decide for one operation.
    struct TVerdict {
        std::optional<TRule> Fail;
        std::optional<TRule> CutAfter;
    };
    // A file made since its directory was last synced.
    struct TCreated {
        TFileKey Directory{};
        TFileKey File{};
    };

    // The descriptor's record, made on first sight for one opened elsewhere.
    TDescriptor *Track(int fd, const std::string &path);
    TDescriptor *Lookup(int fd);
    bool HasDescriptors(const TFileKey &key) const;
    TVerdict Count(const TFileEvent &e);
    void SavePreImages(int fd, TFileState &s, int64_t from, int64_t to);
    void MarkWriteSynced(TFileState &s, const void *buffer, int64_t offset, int64_t length);
    void CutLocked(TCutMode mode, uint32_t seed);
    void RestoreFile(const TFileKey &key, TFileState &s, TCutMode mode, uint32_t seed);
    // A writable descriptor of the file: one open already, or one opened by
    // name (owned is then set and the caller closes it); -1 when neither.
    int DescriptorFor(const TFileKey &key, const std::string &path, bool &owned);
    int64_t CurrentLength(const TFileKey &key, const std::string &path);
    // Forgets the files that are gone and have no descriptor open.
    void ForgetStale();

    tabula::os::TOsFileSystem &base_;
    mutable std::mutex mutex_;
    std::map<int, TDescriptor> descriptors_;
    std::map<TFileKey, TFileState> files_;
    std::map<std::string, TCreated> unsyncedCreates_;
    std::vector<TRule> rules_;
    std::vector<TFileEvent> events_;
    // Per file name: writes and syncs since ResetCounts(), for the suffix counts.
    std::map<std::string, std::pair<int64_t, int64_t>> countsByPath_;
    bool recordEvents_ = true;
    bool dropUnsyncedCreates_ = true;
    bool powerCut_ = false;
    int64_t faultsFired_ = 0;
    int64_t opens_ = 0;
    TFileEvent lastFault_;
};

// The fault file system installed now, or nullptr: lets an operation run by
// the fault matrix cut the power itself, for instance right after a save
// returned.
TFaultFileSystem *InstalledFaultFileSystem();

} // namespace faultfs
