#include "storage/TableJournal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "errors/EngineError.h"
#include "os/BootId.h"
#include "os/FileSystem.h"
#include "os/LittleEndian.h"
#include "os/OsPath.h"
#include "storage/Checksum.h"
#include "storage/FileHandler.h"
#include "storage/GrowAhead.h"

namespace tabula {

namespace {

constexpr char kMagic[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '1'};
constexpr uint32_t kVersion = 2;
constexpr int64_t kHeaderSize = 64;
// A version-1 log (an older build's) has the first 24 bytes alone.
constexpr int64_t kHeaderSizeV1 = 24;
constexpr int64_t kMarkAt = 24;
constexpr int64_t kMarkSize = kHeaderSize - kMarkAt;
constexpr uint32_t kGroupMagic = 0x50524754;
constexpr int64_t kGroupHead = 16;
constexpr int64_t kEntryHead = 14;
// A log is emptied once it grows past this, whatever the commit count, so a
// long import does not replay minutes of work. Each checkpoint syncs the three
// files; between two, a page the engine rewrites many times (an index page)
// reaches the disk once.
constexpr int64_t kCheckpointBytes = 64 * 1024 * 1024;
// Offsets above this cannot be a table file's bytes (the engine's locks lie there).
constexpr int64_t kMaxFileOffset = 0x7A0A1EFF;

enum TEntryKind : uint8_t { kWrite = 0, kCut = 1, kSize = 2, kEnd = 3 };

uint64_t NewSalt()
{
    static std::mt19937_64 generator(std::random_device{}() ^
                                     uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    uint64_t salt;
    do
        salt = generator();
    while (salt == 0);
    return salt;
}

uint32_t GroupChecksum(uint64_t salt, const uint8_t *group, size_t length)
{
    uint8_t s[8];
    PutU64(s, salt);
    return Crc32(Crc32(0, s, sizeof s), group, length);
}

// A group on its way into the log. Its bytes go out a slice at a time, so a
// commit's memory is one slice and not a copy of every pending write; the
// checksum runs along from the group's head.
class TGroupOut {
public:
    // slice 0: everything stays in memory until Finish.
    TGroupOut(const os::TOsFile &log, int64_t start, size_t slice) : log_(log), start_(start), slice_(slice)
    {
        buffer_.reserve(slice ? slice : 4096);
    }
    size_t Size() const { return sent_ + buffer_.size(); }
    // The room for count more bytes.
    uint8_t *Grow(size_t count)
    {
        if (slice_ && !buffer_.empty() && buffer_.size() + count > slice_)
            Send();
        const size_t at = buffer_.size();
        buffer_.resize(at + count);
        return buffer_.data() + at;
    }
    void Append(const uint8_t *bytes, size_t count)
    {
        while (count > 0) {
            const size_t part = slice_ ? std::min(count, slice_) : count;
            std::memcpy(Grow(part), bytes, part);
            bytes += part;
            count -= part;
        }
    }
    // The bytes from here on are checksummed, seeded with salt.
    void StartChecksum(uint64_t salt)
    {
        uint8_t s[8];
        PutU64(s, salt);
        crc_ = Crc32(0, s, sizeof s);
        crcFrom_ = Size();
    }
    // Appends the checksum and writes what is left; false when a write failed.
    bool Finish()
    {
        Checksum();
        crcFrom_ = SIZE_MAX;
        const uint32_t crc = crc_;
        PutU32(Grow(4), crc);
        return Send(true);
    }
    // The whole group, when it went out in one write.
    bool WholeKept() const { return sends_ == 1 && !failed_ && kept_.size() == sent_; }
    std::vector<uint8_t> TakeKept() { return std::move(kept_); }

private:
    void Checksum()
    {
        if (crcFrom_ == SIZE_MAX)
            return;
        const size_t from = std::max(crcFrom_, sent_) - sent_;
        if (from < buffer_.size())
            crc_ = Crc32(crc_, buffer_.data() + from, buffer_.size() - from);
        crcFrom_ = Size();
    }
    bool Send(bool keep = false)
    {
        Checksum();
        size_t done = 0;
        if (!failed_ && !buffer_.empty() &&
            (log_.WriteAt(buffer_.data(), buffer_.size(), start_ + int64_t(sent_), done) != 0 ||
             done != buffer_.size()))
            failed_ = true;
        sends_ += buffer_.empty() ? 0 : 1;
        sent_ += buffer_.size();
        if (keep)
            kept_.swap(buffer_);
        buffer_.clear();
        return !failed_;
    }

    const os::TOsFile &log_;
    const int64_t start_;
    const size_t slice_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> kept_;
    int sends_ = 0;
    size_t sent_ = 0;
    size_t crcFrom_ = SIZE_MAX;
    uint32_t crc_ = 0;
    bool failed_ = false;
};

void PutEntryHead(TGroupOut &out, int slot, TEntryKind kind, int64_t offset, uint32_t length)
{
    uint8_t *p = out.Grow(size_t(kEntryHead));
    PutU8(p, uint8_t(slot));
    PutU8(p + 1, kind);
    PutU64(p + 2, uint64_t(offset));
    PutU32(p + 10, length);
}

// The in-place mark (header bytes 24..63) for groups ending at end, with
// zeros bytes of zeros after them to the file's end.
void PutMark(uint8_t *mark, int64_t end, uint64_t sequence, uint32_t zeros = 0)
{
    const os::TBootId boot = os::BootId();
    std::memcpy(mark, boot.data(), boot.size());
    PutU64(mark + 16, uint64_t(end));
    PutU64(mark + 24, sequence);
    PutU32(mark + 32, Crc32(0, mark, 32));
    PutU32(mark + 36, zeros);
}

// What a log's first bytes say of it.
struct THeader {
    bool Valid = false; // ours, and whole
    uint32_t Version = 0;
    uint64_t Salt = 0;
    int64_t GroupsAt = 0;
    // The in-place mark is whole and was written in this boot.
    bool MarkTrusted = false;
    int64_t AppliedEnd = 0;
    uint64_t AppliedSequence = 0;
    // Zeros from the applied end on, written ahead of the groups.
    int64_t Zeros = 0;
};

THeader ParseHeader(const uint8_t *p, size_t n)
{
    THeader h;
    if (n < size_t(kHeaderSizeV1) || std::memcmp(p, kMagic, sizeof kMagic) != 0 || GetU32(p + 20) != Crc32(0, p, 20))
        return h;
    h.Version = GetU32(p + 16);
    h.Salt = GetU64(p + 8);
    if (h.Version == 1) {
        h.Valid = true;
        h.GroupsAt = kHeaderSizeV1;
        return h;
    }
    if (h.Version != kVersion || n < size_t(kHeaderSize))
        return h;
    h.Valid = true;
    h.GroupsAt = kHeaderSize;
    const uint8_t *mark = p + kMarkAt;
    const os::TBootId boot = os::BootId();
    h.AppliedEnd = int64_t(GetU64(mark + 16));
    h.AppliedSequence = GetU64(mark + 24);
    h.Zeros = int64_t(GetU32(mark + 36));
    h.MarkTrusted = os::BootIdKnown() && GetU32(mark + 32) == Crc32(0, mark, 32) &&
                    std::memcmp(mark, boot.data(), boot.size()) == 0 && h.AppliedEnd >= kHeaderSize;
    return h;
}

// A group's entries, bytes [Begin, End) of the buffer; the group itself
// ends (checksum included) at Next.
struct TGroupSpan {
    size_t Begin, End, Next;
};

// The whole groups from at on, numbered from expected; the first that is not
// whole, or not of this generation, ends them.
std::vector<TGroupSpan> FindGroups(const uint8_t *p, size_t size, size_t at, uint64_t salt, uint64_t expected)
{
    std::vector<TGroupSpan> groups;
    while (at <= size && size - at >= size_t(kGroupHead) + 4) {
        const uint8_t *g = p + at;
        const uint32_t payload = GetU32(g + 4);
        if (GetU32(g) != kGroupMagic || GetU64(g + 8) != expected || payload > size - at - size_t(kGroupHead) - 4)
            break;
        const size_t groupLength = size_t(kGroupHead) + payload;
        if (GetU32(g + groupLength) != GroupChecksum(salt, g, groupLength))
            break;
        groups.push_back({at + size_t(kGroupHead), at + groupLength, at + groupLength + 4});
        at += groupLength + 4;
        ++expected;
    }
    return groups;
}

// Puts the groups' entries in place, in order; touched tells which files
// were written.
void ApplyGroups(const uint8_t *p, const std::vector<TGroupSpan> &groups,
                 const std::array<TFileHandler *, TTableJournal::kSlots> &files, const std::string &logPath,
                 bool *touched)
{
    // An end entry holds until a later group gives the file's size.
    int64_t ends[TTableJournal::kSlots] = {-1, -1, -1};
    for (const TGroupSpan &group : groups) {
        size_t e = group.Begin;
        while (e < group.End) {
            if (group.End - e < size_t(kEntryHead))
                RaiseEngineError(err::ReadError, logPath);
            const uint8_t *h = p + e;
            const uint8_t slot = GetU8(h);
            const uint8_t kind = GetU8(h + 1);
            const int64_t offset = int64_t(GetU64(h + 2));
            const uint32_t n = GetU32(h + 10);
            e += size_t(kEntryHead);
            // A checksummed group holds only what a commit wrote; anything
            // else means the log is not ours, and nothing is applied from it
            // past this point.
            if (slot >= TTableJournal::kSlots || kind > kEnd || offset < 0 || offset > kMaxFileOffset ||
                n > group.End - e || (kind != kWrite && n != 0))
                RaiseEngineError(err::ReadError, logPath);
            TFileHandler *file = files[slot];
            if (file) {
                switch (kind) {
                case kWrite:
                    file->RawWrite(offset, p + e, n);
                    break;
                case kCut:
                    if (file->RawSize() > offset)
                        file->RawCut(offset);
                    break;
                case kSize:
                    if (file->RawSize() != offset)
                        file->RawCut(offset);
                    ends[slot] = -1;
                    break;
                case kEnd:
                    ends[slot] = offset;
                    break;
                }
                touched[slot] = true;
            }
            e += n;
        }
    }
    // What lies past such an end was spilled and never committed.
    for (int slot = 0; slot < TTableJournal::kSlots; ++slot)
        if (TFileHandler *file = files[size_t(slot)]; file && ends[slot] >= 0 && file->RawSize() > ends[slot])
            file->RawCut(ends[slot]);
}

// count bytes of the log from offset; false when it cannot be read.
bool ReadLog(const os::TOsFile &log, int64_t offset, int64_t count, std::vector<uint8_t> &bytes)
{
    bytes.resize(size_t(count));
    size_t done = 0;
    if (log.ReadAt(bytes.data(), bytes.size(), offset, done) != 0)
        return false;
    bytes.resize(done);
    return true;
}

} // namespace

// The directory entry of a new log must be on the disk before a sync of the
// log can promise anything.
int TTableJournal::SyncDirectoryOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return os::SyncDirectory(slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash));
}

TTableJournal::TTableJournal(std::string logPath, bool shared)
    : logPath_(std::move(logPath)), shared_(shared), persistent_(shared && os::BootIdKnown()), reuseLog_(!shared)
{}

TTableJournal::~TTableJournal() = default;

std::string TTableJournal::LogPathFor(const std::string &dataFileName)
{
    const size_t dot = dataFileName.find_last_of('.');
    const size_t slash = dataFileName.find_last_of('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? dataFileName.substr(0, dot) : dataFileName) + ".LOG";
}

void TTableJournal::Attach(TSlot slot, TFileHandler *file)
{
    std::lock_guard guard(lock_);
    files_[slot] = file;
}

void TTableJournal::RaiseLog(uint16_t code) const { RaiseEngineError(code, logPath_); }

int64_t TTableJournal::LogRead(int64_t offset, void *buffer, int64_t count) const
{
    if (offset >= recentStart_ && count <= int64_t(groupBuffer_.size()) &&
        offset - recentStart_ <= int64_t(groupBuffer_.size()) - count) {
        std::memcpy(buffer, groupBuffer_.data() + (offset - recentStart_), size_t(count));
        return count;
    }
    // Below the end of what was appended, the map gives the bytes without a
    // system call; a log cut short behind it fails the copy, and pread then
    // tells the error.
    if (offset >= 0 && count <= logEnd_ && offset <= logEnd_ - count && logMap_.Mapped() && os::TFileMap::Usable() &&
        logMap_.CopyOut(buffer, size_t(count), offset))
        return count;
    size_t done = 0;
    if (log_.ReadAt(buffer, size_t(count), offset, done) != 0 || int64_t(done) != count)
        RaiseLog(err::ReadError);
    return count;
}

void TTableJournal::CloseLog()
{
    logMap_.Unmap();
    log_.Close();
}

int64_t TTableJournal::LoggedRead(TSlot slot, int64_t offset, void *buffer, int64_t count)
{
    TFileHandler *file = files_[slot];
    if (!logged_[slot].Touched())
        return file->RawRead(offset, buffer, count);
    return logged_[slot].Read(
        offset, buffer, count, [file](int64_t at, void *out, int64_t n) { return file->RawRead(at, out, n); },
        [this](int64_t at, void *out, int64_t n) { return LogRead(at, out, n); });
}

int64_t TTableJournal::LoggedSize(TSlot slot)
{
    if (logged_[slot].Touched())
        return logged_[slot].Size();
    // Spilled bytes that could not be dropped (see Discard) are not the file's.
    return spillFrom_[slot] >= 0 ? spillFrom_[slot] : files_[slot]->RawSize();
}

void TTableJournal::Write(TSlot slot, int64_t offset, const void *data, int64_t count)
{
    std::lock_guard guard(lock_);
    if (count <= 0)
        return;
    if (!fresh_[slot].Touched())
        fresh_[slot].Touch(LoggedSize(slot));
    fresh_[slot].Write(offset, data, count);
}

void TTableJournal::Cut(TSlot slot, int64_t length)
{
    std::lock_guard guard(lock_);
    if (!fresh_[slot].Touched())
        fresh_[slot].Touch(LoggedSize(slot));
    if (const int64_t from = spillFrom_[slot]; from >= 0 && length < fresh_[slot].DiskSize()) {
        // Spilled bytes the cut drops leave the file at once (they were
        // never committed), so that the overlay's view of the disk stays
        // free of cuts over them.
        const int64_t end = std::max(length, from);
        files_[slot]->RawCut(end);
        fresh_[slot].ForgetDiskPast(end);
        if (end == from)
            spillFrom_[slot] = -1;
    }
    fresh_[slot].Cut(length);
}

int64_t TTableJournal::Read(TSlot slot, int64_t offset, void *buffer, int64_t count)
{
    std::lock_guard guard(lock_);
    if (!fresh_[slot].Touched())
        return LoggedRead(slot, offset, buffer, count);
    return fresh_[slot].Read(offset, buffer, count,
                             [this, slot](int64_t at, void *out, int64_t n) { return LoggedRead(slot, at, out, n); });
}

int64_t TTableJournal::Size(TSlot slot)
{
    std::lock_guard guard(lock_);
    return fresh_[slot].Touched() ? fresh_[slot].Size() : LoggedSize(slot);
}

bool TTableJournal::Pending() const
{
    std::lock_guard guard(lock_);
    for (int slot = 0; slot < kSlots; ++slot)
        if (fresh_[size_t(slot)].Touched() || logged_[size_t(slot)].Touched())
            return true;
    return false;
}

int64_t TTableJournal::PendingBytes() const
{
    std::lock_guard guard(lock_);
    int64_t n = 0;
    for (int slot = 0; slot < kSlots; ++slot)
        n += fresh_[size_t(slot)].PendingBytes();
    return n;
}

void TTableJournal::CreateLog()
{
    std::lock_guard guard(lock_);
    EnsureLogOpen();
}

void TTableJournal::EnsureLogOpen()
{
    ForgetRecentGroup();
    if (Persistent()) {
        // AdoptSharedLog ran under this write lock: log_ is the log at the
        // path and logEnd_ its end, or there is none and a new one is made.
        if (!adopted_)
            AdoptSharedLog();
        if (log_.IsOpen())
            return;
    } else if (log_.IsOpen()) {
        if (!shared_)
            return;
        // Another process may have removed an empty log at its close: a group
        // written to the removed file would protect nothing.
        struct stat onDisk {
        }, ours{};
        if (os::FileSystem().PathStat(logPath_, true, onDisk) == 0 && os::FileSystem().FileStat(log_.Fd(), ours) == 0 &&
            onDisk.st_ino == ours.st_ino && onDisk.st_dev == ours.st_dev)
            return;
        CloseLog();
    }
    const bool existed = os::PathExists(logPath_);
    os::TOsOpenFlags flags;
    if (log_.Create(logPath_, flags) != 0)
        RaiseLog(err::WriteError);
    logMap_.Map(log_.Fd());
    int64_t length = 0;
    if (log_.Length(length) != 0)
        RaiseLog(err::ReadError);
    // A log left with groups in it has been replayed at open; what remains
    // of it is history, and the next group starts a new generation.
    if (length != 0 && log_.Truncate(0) != 0)
        RaiseLog(err::WriteError);
    logEnd_ = logLength_ = markZeros_ = 0;
    zerosTrusted_ = true;
    // Until its name is on the disk, a synced log could vanish with the
    // power; the sync of the first group tries again if this fails.
    directorySynced_ = existed || SyncDirectoryOf(logPath_) == 0;
}

void TTableJournal::PutHeader(uint8_t *header)
{
    salt_ = NewSalt();
    sequence_ = 0;
    std::memcpy(header, kMagic, sizeof kMagic);
    PutU64(header + 8, salt_);
    PutU32(header + 16, kVersion);
    PutU32(header + 20, Crc32(0, header, 20));
    PutMark(header + kMarkAt, kHeaderSize, 0);
}

void TTableJournal::AppendGroup(bool withLogged, bool synced)
{
    // A new generation must not reach the disk over an old one whose end
    // did not: the old groups could then be replayed in part.
    if (emptyingUnsynced_) {
        if (log_.SyncData() != 0)
            RaiseLog(err::WriteError);
        emptyingUnsynced_ = false;
    }
    // Only what the fresh writes change is logged: the engine rewrites whole
    // pages where a save changes a count or a tail.
    freshRuns_.clear();
    for (int slot = 0; slot < kSlots; ++slot)
        if (fresh_[size_t(slot)].Touched())
            ChangedRuns(TSlot(slot), freshRuns_);
    // The group's payload, known before its head goes out.
    size_t payload = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const TLoggedWrites &l = logged_[size_t(slot)];
        if (withLogged && l.Touched()) {
            payload += size_t(kEntryHead) * (l.HasCut() ? 2 : 1);
            for (const auto &[offset, e] : l.Extents())
                payload += size_t(kEntryHead) + size_t(e.Length);
        }
        const TWriteOverlay &o = fresh_[size_t(slot)];
        if (o.Touched())
            payload += size_t(kEntryHead) * (o.HasCut() ? 2 : 1);
    }
    for (const TRun &r : freshRuns_)
        payload += size_t(kEntryHead) + size_t(r.Length);
    // The group goes where the last good one ended: a failed attempt leaves
    // nothing the next one does not overwrite. After a failed sync the
    // committed writes are written again, their bytes read from the log
    // before the new group overwrites them: that group is held whole.
    const int64_t start = logEnd_;
    groupStart_ = start;
    ForgetRecentGroup();
    const int64_t groupBytes = (logEnd_ == 0 ? kHeaderSize : 0) + kGroupHead + int64_t(payload) + 4;
    if (synced && groupBytes <= int64_t(kRecentGroupBytes))
        PrepareLogSpace(start + groupBytes);
    if (markZeros_ > 0) {
        // The zeros the mark counts are about to hold this group: until the
        // mark moves past it, the log must not look as if it ended there.
        uint8_t mark[kMarkSize];
        PutMark(mark, logEnd_, sequence_);
        size_t done = 0;
        if (log_.WriteAt(mark, sizeof mark, kMarkAt, done) != 0 || done != sizeof mark)
            RaiseLog(err::WriteError);
        markZeros_ = 0;
    }
    static constexpr size_t kSliceBytes = 64 * 1024;
    TGroupOut out(log_, start, withLogged ? 0 : kSliceBytes);
    if (logEnd_ == 0)
        PutHeader(out.Grow(size_t(kHeaderSize)));
    out.StartChecksum(salt_);
    uint8_t *g = out.Grow(size_t(kGroupHead));
    PutU32(g, kGroupMagic);
    PutU32(g + 4, uint32_t(payload));
    PutU64(g + 8, sequence_ + 1);
    // Where in the group each write's bytes go, to find them in the log later.
    struct TPlaced {
        int Slot;
        int64_t Offset, Length;
        size_t At;
    };
    std::vector<TPlaced> placedLogged, placedFresh;
    // Replay applies entries in order, so the older writes go first.
    for (int slot = 0; slot < kSlots && withLogged; ++slot) {
        const TLoggedWrites &o = logged_[size_t(slot)];
        if (!o.Touched())
            continue;
        if (o.HasCut())
            PutEntryHead(out, slot, kCut, o.CutPoint(), 0);
        for (const auto &[offset, e] : o.Extents()) {
            PutEntryHead(out, slot, kWrite, offset, uint32_t(e.Length));
            const size_t at = out.Size();
            LogRead(e.LogOffset, out.Grow(size_t(e.Length)), e.Length);
            placedLogged.push_back({slot, offset, e.Length, at});
        }
        PutEntryHead(out, slot, kSize, o.Size(), 0);
    }
    size_t run = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const TWriteOverlay &o = fresh_[size_t(slot)];
        if (!o.Touched())
            continue;
        if (o.HasCut())
            PutEntryHead(out, slot, kCut, o.CutPoint(), 0);
        for (; run < freshRuns_.size() && freshRuns_[run].Slot == slot; ++run) {
            const TRun &r = freshRuns_[run];
            PutEntryHead(out, slot, kWrite, r.Offset, uint32_t(r.Length));
            placedFresh.push_back({slot, r.Offset, r.Length, out.Size()});
            out.Append(r.Bytes, size_t(r.Length));
        }
        PutEntryHead(out, slot, kSize, o.Size(), 0);
    }
    if (!out.Finish())
        RaiseLog(err::WriteError);
    // A group written in one piece stays in memory, so that putting it in
    // place, and the reads of what it holds until then, need not read it
    // back from the log.
    if (out.WholeKept()) {
        groupBuffer_ = out.TakeKept();
        recentStart_ = start;
    }
    logEnd_ += int64_t(out.Size());
    logLength_ = std::max(logLength_, logEnd_);
    ++sequence_;
    ++commitsSinceCheckpoint_;
    committedAny_ = true;

    // Everything this group holds is now what the log says of the files:
    // the committed writes point at their new copies, and the fresh writes
    // join them.
    for (const TPlaced &p : placedLogged)
        logged_[size_t(p.Slot)].Write(p.Offset, p.Length, start + int64_t(p.At));
    for (int slot = 0; slot < kSlots; ++slot) {
        TWriteOverlay &from = fresh_[size_t(slot)];
        TLoggedWrites &to = logged_[size_t(slot)];
        if (!from.Touched())
            continue;
        if (!to.Touched())
            to.Touch(from.DiskSize());
        if (from.HasCut())
            to.Cut(from.CutPoint());
        for (const TPlaced &p : placedFresh)
            if (p.Slot == slot)
                to.Write(p.Offset, p.Length, start + int64_t(p.At));
        if (to.Size() != from.Size())
            to.Cut(from.Size());
        from.Clear();
    }
}

void TTableJournal::ChangedRuns(TSlot slot, std::vector<TRun> &runs)
{
    // Two changed stretches closer than this go as one entry: an entry's
    // head costs 14 bytes, and each entry is a write of its own in place.
    static constexpr int64_t kJoinGap = 64;
    static constexpr int64_t kWord = 8;
    static constexpr int64_t kBlock = 64;
    const TWriteOverlay &o = fresh_[slot];
    // Below this the file held bytes before the group, as the disk and the
    // groups before this one make them (the group's cut comes before its
    // writes): a replay lays this group over exactly those.
    const int64_t baseEnd = std::min(o.CutPoint(), o.DiskSize());
    for (const auto &region : o.Regions()) {
        const int64_t offset = region.first;
        const int64_t n = int64_t(region.second.size());
        const uint8_t *fresh = region.second.data();
        // What grows the file goes whole.
        const int64_t below = std::clamp<int64_t>(baseEnd - offset, 0, n);
        int64_t got = 0;
        if (below > 0) {
            base_.resize(size_t(below));
            got = std::clamp<int64_t>(LoggedRead(slot, offset, base_.data(), below), 0, below);
        }
        const uint8_t *base = base_.data();
        // Word by word, unchanged blocks of words skipped at once; a run
        // starts and ends on a word of the region, which may log a few bytes
        // that did not change. What was not compared is a change.
        int64_t runStart = -1, runEnd = -1;
        auto changed = [&](int64_t from, int64_t to) {
            if (runStart >= 0 && from - runEnd < kJoinGap) {
                runEnd = to;
                return;
            }
            if (runStart >= 0)
                runs.push_back({int(slot), offset + runStart, fresh + runStart, runEnd - runStart});
            runStart = from;
            runEnd = to;
        };
        const int64_t compared = got - got % kWord;
        for (int64_t at = 0; at < compared;) {
            if (compared - at >= kBlock && std::memcmp(fresh + at, base + at, size_t(kBlock)) == 0) {
                at += kBlock;
                continue;
            }
            for (const int64_t end = std::min(at + kBlock, compared); at < end; at += kWord)
                if (std::memcmp(fresh + at, base + at, size_t(kWord)) != 0)
                    changed(at, at + kWord);
        }
        if (compared < n)
            changed(compared, n);
        if (runStart >= 0)
            runs.push_back({int(slot), offset + runStart, fresh + runStart, runEnd - runStart});
    }
}

void TTableJournal::PrepareLogSpace(int64_t end)
{
    // A group written over blocks the file already has costs a sync of its
    // data alone; one that makes the file longer syncs the file's size and
    // allocation too, which takes about twice as long. So the log of an
    // exclusive table grows ahead of its small commits, by zeros, which end
    // a replay as any bytes that are no group do. A shared log's mark counts
    // the zeros after it, so that the next process does not take them for a
    // group a writer left unfinished (see SharedLogNeedsRecovery).
    if ((shared_ && (!Persistent() || !zerosTrusted_)) || end <= logLength_)
        return;
    static constexpr int64_t kAhead = 1024 * 1024;
    static const std::vector<uint8_t> zeros(64 * 1024);
    const int64_t target = (end + kAhead - 1) / kAhead * kAhead;
    const int64_t before = logLength_;
    while (logLength_ < target) {
        const size_t n = size_t(std::min<int64_t>(int64_t(zeros.size()), target - logLength_));
        size_t done = 0;
        if (log_.WriteAt(zeros.data(), n, logLength_, done) != 0 || done != n) {
            // Only a saving missed: the space goes back (a full disk needs
            // it more), and the groups grow the file themselves from now on.
            (void)log_.Truncate(before);
            logLength_ = INT64_MAX;
            return;
        }
        logLength_ += int64_t(n);
    }
}

bool TTableJournal::GiveBackLogSpace()
{
    if (logLength_ == INT64_MAX || logLength_ <= logEnd_)
        return false;
    // Past logEnd_ there are only zeros: cutting them off loses no group.
    const bool cut = log_.Truncate(logEnd_) == 0;
    // The groups make the log longer themselves from now on.
    logLength_ = INT64_MAX;
    zerosTrusted_ = zerosTrusted_ && cut;
    return cut;
}

bool TTableJournal::SpillPending() const
{
    for (int64_t from : spillFrom_)
        if (from >= 0)
            return true;
    return false;
}

bool TTableJournal::Spill(int64_t keepAtMost)
{
    std::lock_guard guard(lock_);
    if (shared_ || relog_)
        return false;
    // What would stay is counted first: when most of the pending writes
    // rewrite what the files hold, the commit that follows anyway would also
    // sync every file the spill wrote to.
    int64_t staying = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const TWriteOverlay &o = fresh_[size_t(slot)];
        staying += o.PendingBytes();
        if (!files_[size_t(slot)] || !o.Touched() || o.HasCut())
            continue;
        const int64_t from = spillFrom_[size_t(slot)] >= 0 ? spillFrom_[size_t(slot)] : o.DiskSize();
        for (auto it = o.Regions().lower_bound(from); it != o.Regions().end(); ++it)
            staying -= int64_t(it->second.size());
    }
    if (staying > keepAtMost)
        return false;
    if (!SpillPending()) {
        // A group of the log that gives a file's size cuts the file there
        // when it is replayed, and would take with it spilled bytes that a
        // later commit made the table's: a run of spills starts a new
        // generation of the log, every committed write in place.
        if (HoldsLogged())
            Sync();
        Checkpoint();
        if (HoldsLogged() || logEnd_ > kHeaderSize)
            return false;
    }
    bool slots[kSlots] = {};
    bool newEnds[kSlots] = {};
    int64_t from[kSlots] = {};
    bool any = false, anyNew = false;
    for (int slot = 0; slot < kSlots; ++slot) {
        const TWriteOverlay &o = fresh_[size_t(slot)];
        // Past the committed end only, and only where no cut is pending.
        if (!files_[size_t(slot)] || !o.Touched() || o.HasCut())
            continue;
        from[slot] = spillFrom_[size_t(slot)];
        if (from[slot] < 0) {
            from[slot] = std::max(o.DiskSize(), files_[size_t(slot)]->RawSize());
            newEnds[slot] = true;
        }
        if (o.Regions().lower_bound(from[slot]) == o.Regions().end()) {
            newEnds[slot] = false;
            continue;
        }
        slots[slot] = true;
        any = true;
        anyNew = anyNew || newEnds[slot];
    }
    if (!any)
        return false;
    if (anyNew) {
        EnsureLogOpen();
        if (!LogSpillEnds(newEnds, from))
            return false;
        for (int slot = 0; slot < kSlots; ++slot)
            if (newEnds[slot])
                spillFrom_[size_t(slot)] = from[slot];
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!slots[slot])
            continue;
        fresh_[size_t(slot)].Spill(from[slot], [this, slot](int64_t offset, const uint8_t *bytes, int64_t count) {
            SpillWrite(TSlot(slot), offset, bytes, count);
        });
    }
    return true;
}

void TTableJournal::SpillWrite(TSlot slot, int64_t offset, const uint8_t *bytes, int64_t count)
{
    // The records and BLOB blocks, which a walk in key order reads at
    // random, grow in whole 2 MB stretches of zeros ahead of the spilled
    // bytes (see GrowAhead); nothing reads past the overlay's view of the
    // disk, and the commit (SyncSpilled), a drop or a replay's end entries
    // cut the rest off. A disk that refuses the zeros gets no more of them.
    // Not the index: its pages are rewritten at random in small writes, and
    // each small write into a large piece costs the system more.
    TFileHandler *file = files_[slot];
    if (growAhead_ && slot != IndexSlot && !GrowAhead(*file, offset + count))
        growAhead_ = false;
    try {
        file->RawWrite(offset, bytes, count);
    } catch (const ETabulaEngineError &) {
        // The zeros may be what took the disk's last room: they go, and the
        // write is tried once more.
        if (!GiveBackGrowth())
            throw;
        growAhead_ = false;
        file->RawWrite(offset, bytes, count);
    }
}

bool TTableJournal::GiveBackGrowth()
{
    bool any = false;
    for (int slot = 0; slot < kSlots; ++slot) {
        const int64_t from = spillFrom_[size_t(slot)];
        if (from < 0)
            continue;
        TFileHandler *file = files_[size_t(slot)];
        const int64_t end = std::max(from, fresh_[size_t(slot)].DiskSize());
        try {
            if (file->RawSize() > end) {
                file->RawCut(end);
                any = true;
            }
        } catch (const ETabulaEngineError &) {
        }
    }
    return any;
}

bool TTableJournal::LogSpillEnds(const bool *slots, const int64_t *ends)
{
    if (emptyingUnsynced_) {
        if (log_.SyncData() != 0)
            return false;
        emptyingUnsynced_ = false;
    }
    if (!directorySynced_) {
        if (SyncDirectoryOf(logPath_) != 0)
            return false;
        directorySynced_ = true;
    }
    ForgetRecentGroup();
    uint32_t payload = 0;
    for (int slot = 0; slot < kSlots; ++slot)
        payload += slots[slot] ? uint32_t(kEntryHead) : 0;
    TGroupOut out(log_, logEnd_, 0);
    if (logEnd_ == 0)
        PutHeader(out.Grow(size_t(kHeaderSize)));
    out.StartChecksum(salt_);
    uint8_t *g = out.Grow(size_t(kGroupHead));
    PutU32(g, kGroupMagic);
    PutU32(g + 4, payload);
    PutU64(g + 8, sequence_ + 1);
    for (int slot = 0; slot < kSlots; ++slot)
        if (slots[slot])
            PutEntryHead(out, slot, kEnd, ends[slot], 0);
    // The group is synced before any spilled byte can reach the disk. A log
    // that fails here is relogged from its synced end by the next commit, as
    // after a failed Sync.
    if (!out.Finish() || log_.SyncData() != 0) {
        relog_ = true;
        return false;
    }
    logEnd_ += int64_t(out.Size());
    logLength_ = std::max(logLength_, logEnd_);
    ++sequence_;
    syncedEnd_ = logEnd_;
    syncedSequence_ = sequence_;
    return true;
}

void TTableJournal::SyncSpilled()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const int64_t from = spillFrom_[size_t(slot)];
        if (from < 0)
            continue;
        TFileHandler *file = files_[size_t(slot)];
        const TWriteOverlay &o = fresh_[size_t(slot)];
        // What a failed spill write left past the overlay's view is not the
        // table's.
        const int64_t end = o.Touched() ? o.DiskSize() : from;
        if (file->RawSize() > end)
            file->RawCut(end);
        if (spillResync_[size_t(slot)]) {
            // A failed sync may have let the system drop the bytes from its
            // cache of dirty pages: they are written again from what it reads.
            static constexpr int64_t kChunk = 1024 * 1024;
            std::vector<uint8_t> buffer;
            for (int64_t at = from; at < end; at += kChunk) {
                const int64_t n = std::min(kChunk, end - at);
                buffer.resize(size_t(n));
                if (file->RawRead(at, buffer.data(), n) != n)
                    RaiseLog(err::ReadError);
                file->RawWrite(at, buffer.data(), n);
            }
        }
        spillResync_[size_t(slot)] = true;
        file->RawSync();
        spillResync_[size_t(slot)] = false;
    }
}

void TTableJournal::Commit(bool sync)
{
    std::lock_guard guard(lock_);
    bool fresh = false;
    for (const TWriteOverlay &o : fresh_)
        fresh = fresh || o.Touched();
    if (fresh || relog_) {
        EnsureLogOpen();
        if (relog_) {
            logEnd_ = syncedEnd_;
            sequence_ = syncedSequence_;
        }
        const int64_t end = logEnd_;
        const uint64_t sequence = sequence_;
        try {
            SyncSpilled();
            AppendGroup(relog_, sync || shared_);
            spillFrom_.fill(-1);
        } catch (...) {
            logEnd_ = end;
            sequence_ = sequence;
            // What the failed write left is no longer zeros.
            zerosTrusted_ = false;
            throw;
        }
        relog_ = false;
    }
    // Commits that nobody syncs are bounded as well: the log is not let grow
    // past this much waiting for a sync (nor the replay a crash would need).
    static constexpr int64_t kUnsyncedLimit = 64 * 1024 * 1024;
    if (sync || shared_ || logEnd_ - syncedEnd_ > kUnsyncedLimit)
        Sync();
}

void TTableJournal::Sync()
{
    std::lock_guard guard(lock_);
    if (!HoldsLogged())
        return;
    if (!directorySynced_) {
        if (SyncDirectoryOf(logPath_) != 0)
            RaiseLog(err::WriteError);
        directorySynced_ = true;
    }
    if (syncedEnd_ != logEnd_) {
        // An exclusive table's flush commits unsynced and syncs here: when its
        // small groups made the log longer, this sync grows it ahead too, so
        // that the next ones write over blocks the file already has.
        if (!shared_ && logEnd_ >= logLength_ && logEnd_ - syncedEnd_ <= int64_t(kRecentGroupBytes))
            PrepareLogSpace(logEnd_ + 1);
        if (log_.SyncData() != 0) {
            if (shared_) {
                // Another process writes next, over files this group never
                // reached: it must not find the group and take it for made.
                DropSharedGroup();
            } else {
                relog_ = true;
            }
            RaiseLog(err::WriteError);
        }
        syncedEnd_ = logEnd_;
        syncedSequence_ = sequence_;
    }
    if (shared_) {
        ApplySharedOrUndo();
        if (Persistent())
            WriteMark();
    } else {
        try {
            ApplyLogged();
        } catch (const ETabulaEngineError &) {
            // The writes are safe in the log (a full disk refuses the growth
            // of a file, not the log group written before it); the overlay
            // keeps serving the reads, and the next sync or the next open
            // puts them in place. The zeros the log grew ahead by may hold
            // the room the files need: they go back first, for one more try.
            if (!GiveBackLogSpace())
                return;
            try {
                ApplyLogged();
            } catch (const ETabulaEngineError &) {
                return;
            }
        }
    }
    const bool due = shared_ ? !Persistent() || logEnd_ >= kCheckpointBytes
                             : commitsSinceCheckpoint_ >= checkpointInterval_ || logEnd_ >= kCheckpointBytes;
    if (due)
        Checkpoint();
}

void TTableJournal::WriteMark()
{
    const int64_t zeros =
        zerosTrusted_ && logLength_ != INT64_MAX && logLength_ > logEnd_ && logLength_ - logEnd_ <= int64_t(UINT32_MAX)
            ? logLength_ - logEnd_
            : 0;
    uint8_t mark[kMarkSize];
    PutMark(mark, logEnd_, sequence_, uint32_t(zeros));
    size_t done = 0;
    // Not raised: a mark that did not move only makes the next process that
    // takes a lock put this group in place once more.
    markZeros_ = log_.WriteAt(mark, sizeof mark, kMarkAt, done) == 0 && done == sizeof mark ? zeros : 0;
}

void TTableJournal::DropSharedGroup()
{
    ForgetRecentGroup();
    ForgetLogged();
    adopted_ = false;
    // Synced, so that a power cut does not bring back a commit that was
    // reported failed; if even that fails, the group stays past the mark and
    // the next writer puts it in place, which is a commit made after all.
    if (log_.IsOpen() && log_.Truncate(groupStart_) == 0)
        (void)log_.SyncData();
}

void TTableJournal::ApplyLogged()
{
    static constexpr TSlot order[] = {BlobSlot, DataSlot, IndexSlot};
    for (TSlot slot : order) {
        TLoggedWrites &o = logged_[slot];
        if (!o.Touched())
            continue;
        TFileHandler *file = files_[slot];
        if (o.HasCut())
            file->RawCut(o.CutPoint());
        PutInPlace(*file, o);
        if (file->RawSize() != o.Size())
            file->RawCut(o.Size());
        // The fresh writes were laid over this one's view of the file; the
        // disk now shows the same, so nothing they rely on moves.
        o.Clear();
    }
}

void TTableJournal::PutInPlace(TFileHandler &file, const TLoggedWrites &o)
{
    // The system's page cache keeps a file in pieces (folios) as large as
    // the writes that made them, and a walk over the file through a map pays
    // a fault per piece. So extents that follow each other in the file go
    // in one write of up to kRunBytes, ending on a multiple of it, so that
    // the pieces can be that large. Their bytes go straight from the log's
    // map (shared pages of the page cache, not memory of ours); only a log
    // without a map is read into a buffer first.
    static constexpr int64_t kRunBytes = kLargePieceBytes;
    static constexpr size_t kMaxPieces = 1024;
    const bool mapped = logMap_.Mapped() && os::TFileMap::Usable();
    std::vector<iovec> pieces;
    std::vector<uint8_t> copied;
    int64_t runStart = 0, runEnd = -1;
    auto flush = [&] {
        if (!pieces.empty())
            file.RawWritev(runStart, pieces.data(), int(pieces.size()));
        pieces.clear();
        copied.clear();
    };
    for (const auto &[offset, e] : o.Extents()) {
        for (int64_t done = 0; done < e.Length;) {
            const int64_t at = offset + done;
            if (at != runEnd || at % kRunBytes == 0 || pieces.size() == kMaxPieces) {
                flush();
                runStart = at;
            }
            const int64_t n = std::min(e.Length - done, kRunBytes - at % kRunBytes);
            const int64_t from = e.LogOffset + done;
            const uint8_t *bytes = nullptr;
            if (from >= recentStart_ && n <= int64_t(groupBuffer_.size()) &&
                from - recentStart_ <= int64_t(groupBuffer_.size()) - n)
                bytes = groupBuffer_.data() + (from - recentStart_);
            else if (mapped && from >= 0 && n <= logEnd_ && from <= logEnd_ - n) {
                bytes = logMap_.Bytes(from, size_t(n));
                // The system copies a write's source without taking faults,
                // and on a page it finds missing goes on in smaller pieces.
                if (bytes)
                    logMap_.Populate(from, n);
            }
            if (!bytes) {
                // A run never holds more than kRunBytes, so the buffer does
                // not move under the pieces that point into it.
                copied.reserve(size_t(kRunBytes));
                const size_t was = copied.size();
                copied.resize(was + size_t(n));
                LogRead(from, copied.data() + was, n);
                bytes = copied.data() + was;
            }
            pieces.push_back({const_cast<uint8_t *>(bytes), size_t(n)});
            runEnd = at + n;
            done += n;
        }
    }
    flush();
}

void TTableJournal::ApplySharedOrUndo()
{
    // Other processes read the files the moment the write lock goes, so a
    // shared commit is in place before the step ends or not made at all:
    // what it would overwrite is kept, and put back if the disk refuses the
    // rest (a full disk refuses growth, not bytes the file already has).
    struct TUndo {
        TSlot Slot;
        int64_t Size;
        std::vector<std::pair<int64_t, std::vector<uint8_t>>> Bytes;
    };
    std::vector<TUndo> undo;
    for (TSlot slot : {BlobSlot, DataSlot, IndexSlot}) {
        const TLoggedWrites &o = logged_[slot];
        if (!o.Touched())
            continue;
        TFileHandler *file = files_[slot];
        TUndo u{slot, file->RawSize(), {}};
        for (const auto &[offset, e] : o.Extents()) {
            const int64_t n = std::min<int64_t>(e.Length, u.Size - offset);
            if (n <= 0)
                continue;
            std::vector<uint8_t> old(static_cast<size_t>(n));
            old.resize(size_t(file->RawRead(offset, old.data(), n)));
            u.Bytes.emplace_back(offset, std::move(old));
        }
        if (o.HasCut() && o.CutPoint() < u.Size) {
            // Bytes a cut drops, and no region rewrites, are kept as well.
            const int64_t n = u.Size - o.CutPoint();
            std::vector<uint8_t> old(static_cast<size_t>(n));
            old.resize(size_t(file->RawRead(o.CutPoint(), old.data(), n)));
            u.Bytes.emplace(u.Bytes.begin(), o.CutPoint(), std::move(old));
        }
        undo.push_back(std::move(u));
    }
    try {
        ApplyLogged();
    } catch (const ETabulaEngineError &) {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
            TFileHandler *file = files_[it->Slot];
            for (const auto &[offset, bytes] : it->Bytes)
                file->RawWrite(offset, bytes.data(), int64_t(bytes.size()));
            if (file->RawSize() != it->Size)
                file->RawCut(it->Size);
        }
        // The commit is not made: its group leaves the log, and the caller
        // learns why.
        DropSharedGroup();
        throw;
    }
}

void TTableJournal::Checkpoint(bool keepLog)
{
    std::lock_guard guard(lock_);
    ForgetRecentGroup();
    // A new generation would drop the end entries the spilled bytes need.
    if (SpillPending())
        return;
    if (HoldsLogged()) {
        // Only synced groups are put in place.
        Sync();
        if (HoldsLogged())
            return;
    }
    if (!log_.IsOpen() || logEnd_ <= kHeaderSize)
        return;
    for (TFileHandler *file : files_)
        if (file)
            file->RawSync();
    commitsSinceCheckpoint_ = 0;
    if (!keepLog) {
        logEnd_ = syncedEnd_ = 0;
        sequence_ = syncedSequence_ = 0;
        return;
    }
    if (!reuseLog_) {
        if (log_.Truncate(0) != 0)
            RaiseLog(err::WriteError);
        logEnd_ = syncedEnd_ = logLength_ = markZeros_ = 0;
        zerosTrusted_ = true;
        sequence_ = syncedSequence_ = 0;
        // See AppendGroup: the next generation waits for this sync if it fails.
        emptyingUnsynced_ = log_.SyncData() != 0;
        return;
    }
    // The file and its blocks stay: a group written over bytes the file
    // already has costs a sync of the data alone, where one that makes the
    // file longer syncs its size and allocation too. A new header (a new
    // salt) ends the old generation; its groups left behind no longer pass.
    uint8_t header[kHeaderSize];
    const uint64_t oldSalt = salt_;
    PutHeader(header);
    size_t done = 0;
    if (log_.WriteAt(header, sizeof header, 0, done) != 0 || done != sizeof header) {
        // The old generation stays whole and goes on.
        salt_ = oldSalt;
        RaiseLog(err::WriteError);
    }
    logEnd_ = syncedEnd_ = kHeaderSize;
    sequence_ = syncedSequence_ = 0;
    emptyingUnsynced_ = log_.SyncData() != 0;
}

bool TTableJournal::HoldsLogged() const
{
    std::lock_guard guard(lock_);
    for (const TLoggedWrites &o : logged_)
        if (o.Touched())
            return true;
    return false;
}

void TTableJournal::ForgetLogged()
{
    std::lock_guard guard(lock_);
    ForgetRecentGroup();
    for (TLoggedWrites &o : logged_)
        o.Clear();
    logEnd_ = syncedEnd_ = 0;
    sequence_ = syncedSequence_ = 0;
    commitsSinceCheckpoint_ = 0;
    relog_ = false;
}

void TTableJournal::Discard()
{
    std::lock_guard guard(lock_);
    // Only what was never committed is the caller's to drop.
    for (TWriteOverlay &o : fresh_)
        o.Clear();
    DropSpilled();
}

void TTableJournal::DropSpilled()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        const int64_t from = spillFrom_[size_t(slot)];
        if (from < 0)
            continue;
        // Kept on failure: the file is then taken to end there, and the
        // log's end entry cuts it at the next open.
        try {
            if (files_[size_t(slot)]->RawSize() > from)
                files_[size_t(slot)]->RawCut(from);
        } catch (const ETabulaEngineError &) {
            continue;
        }
        spillFrom_[size_t(slot)] = -1;
        spillResync_[size_t(slot)] = false;
    }
}

void TTableJournal::Close(bool removeShared)
{
    std::lock_guard guard(lock_);
    ForgetRecentGroup();
    if (shared_ && !removeShared) {
        // Without the write lock the log is other processes' as much as ours.
        CloseLog();
        return;
    }
    Commit(true);
    // Spilled bytes no commit took (the writes were dropped) leave the files
    // before the log that would cut them does.
    DropSpilled();
    if (SpillPending())
        return;
    // The log goes next: its groups are not ended first, for if its removal
    // does not reach the disk they are only replayed over files that hold
    // them already.
    Checkpoint(false);
    if (!log_.IsOpen())
        return;
    // Something could not be put in place: the log keeps it for the next open.
    if (HoldsLogged())
        return;
    CloseLog();
    // Emptied and synced: under the write lock, nobody else needs it (another
    // process that holds it open finds the name gone or another file).
    os::DeletePath(logPath_);
}

void TTableJournal::EmptyLog(const std::string &logPath, bool remove)
{
    if (remove) {
        if (int e = os::DeletePath(logPath); e != 0 && e != ENOENT)
            RaiseEngineError(err::WriteError, logPath);
        return;
    }
    os::TOsFile log;
    os::TOsOpenFlags flags;
    if (log.OpenExisting(logPath, flags) != 0 || log.Truncate(0) != 0)
        RaiseEngineError(err::WriteError, logPath);
}

bool TTableJournal::LogHasContent(const std::string &logPath)
{
    struct stat st {};
    return os::FileSystem().PathStat(logPath, true, st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

bool TTableJournal::Replay(const std::string &logPath, const std::array<TFileHandler *, kSlots> &files)
{
    os::TOsFile log;
    os::TOsOpenFlags flags;
    flags.ReadOnly = true;
    if (log.OpenExisting(logPath, flags) != 0)
        return false;
    int64_t length = 0;
    if (log.Length(length) != 0)
        RaiseEngineError(err::ReadError, logPath);
    std::vector<uint8_t> bytes;
    if (!ReadLog(log, 0, length, bytes))
        RaiseEngineError(err::ReadError, logPath);
    const THeader h = ParseHeader(bytes.data(), bytes.size());
    if (!h.Valid)
        return false;
    // First find the whole groups, then apply them: a damaged group in the
    // middle ends the log, it does not skip to a later one.
    const std::vector<TGroupSpan> groups = FindGroups(bytes.data(), bytes.size(), size_t(h.GroupsAt), h.Salt, 1);
    if (groups.empty())
        return false;
    bool touched[kSlots] = {};
    ApplyGroups(bytes.data(), groups, files, logPath, touched);
    for (int slot = 0; slot < kSlots; ++slot)
        if (touched[slot])
            files[size_t(slot)]->RawSync();
    return true;
}

// ---------------------------------------------------------------------------
// Shared tables
// ---------------------------------------------------------------------------

bool TTableJournal::NeedsRecovery(const os::TOsFile &log)
{
    int64_t length = 0;
    if (log.Length(length) != 0)
        return true;
    if (length == 0)
        return false;
    std::vector<uint8_t> head;
    if (!ReadLog(log, 0, std::min(length, kHeaderSize), head))
        return true;
    const THeader h = ParseHeader(head.data(), head.size());
    return !h.Valid || !h.MarkTrusted || h.AppliedEnd + h.Zeros != length;
}

bool TTableJournal::RecoverShared(os::TOsFile &log, const std::string &logPath,
                                  const std::array<TFileHandler *, kSlots> &files, TLogEnd &end)
{
    end = {};
    int64_t length = 0;
    if (log.Length(length) != 0)
        RaiseEngineError(err::ReadError, logPath);
    if (length == 0)
        return false;
    std::vector<uint8_t> head;
    if (!ReadLog(log, 0, std::min(length, kHeaderSize), head))
        RaiseEngineError(err::ReadError, logPath);
    const THeader h = ParseHeader(head.data(), head.size());
    auto empty = [&] {
        if (log.Truncate(0) != 0 || log.SyncData() != 0)
            RaiseEngineError(err::WriteError, logPath);
    };
    if (!h.Valid) {
        // Not whole even at its start: the first write of a generation that
        // never finished, so nothing of it was put in place.
        empty();
        return false;
    }
    if (h.MarkTrusted && h.AppliedEnd + h.Zeros == length) {
        end = {h.AppliedEnd, h.Salt, h.AppliedSequence, length, h.Zeros};
        return false;
    }
    // A writer that died may not have synced what it wrote: the groups are
    // synced before any of them is put in place.
    if (!h.MarkTrusted || h.AppliedEnd > length) {
        // Another boot, or a mark that cannot be read: every group again,
        // then a checkpoint.
        std::vector<uint8_t> bytes;
        if (!ReadLog(log, 0, length, bytes))
            RaiseEngineError(err::ReadError, logPath);
        const auto groups = FindGroups(bytes.data(), bytes.size(), size_t(h.GroupsAt), h.Salt, 1);
        if (!groups.empty() && log.SyncData() != 0)
            RaiseEngineError(err::WriteError, logPath);
        bool touched[kSlots] = {};
        ApplyGroups(bytes.data(), groups, files, logPath, touched);
        for (int slot = 0; slot < kSlots; ++slot)
            if (touched[slot])
                files[size_t(slot)]->RawSync();
        empty();
        return !groups.empty();
    }
    // The same boot: only what lies past the mark is missing.
    std::vector<uint8_t> tail;
    if (!ReadLog(log, h.AppliedEnd, length - h.AppliedEnd, tail))
        RaiseEngineError(err::ReadError, logPath);
    const auto groups = FindGroups(tail.data(), tail.size(), 0, h.Salt, h.AppliedSequence + 1);
    int64_t newEnd = h.AppliedEnd;
    uint64_t sequence = h.AppliedSequence;
    if (!groups.empty()) {
        if (log.SyncData() != 0)
            RaiseEngineError(err::WriteError, logPath);
        bool touched[kSlots] = {};
        ApplyGroups(tail.data(), groups, files, logPath, touched);
        newEnd += int64_t(groups.back().Next);
        sequence += groups.size();
    }
    // What follows the last whole group is a write that never finished.
    if (length > newEnd && log.Truncate(newEnd) != 0)
        RaiseEngineError(err::WriteError, logPath);
    uint8_t mark[kMarkSize];
    PutMark(mark, newEnd, sequence);
    size_t done = 0;
    if (log.WriteAt(mark, sizeof mark, kMarkAt, done) != 0)
        RaiseEngineError(err::WriteError, logPath);
    end = {newEnd, h.Salt, sequence, newEnd, 0};
    return !groups.empty();
}

bool TTableJournal::OpenSharedLog()
{
    ForgetRecentGroup();
    struct stat onDisk {};
    if (os::FileSystem().PathStat(logPath_, true, onDisk) != 0) {
        CloseLog();
        return false;
    }
    if (log_.IsOpen()) {
        struct stat ours {};
        if (os::FileSystem().FileStat(log_.Fd(), ours) == 0 && onDisk.st_ino == ours.st_ino &&
            onDisk.st_dev == ours.st_dev)
            return true;
        CloseLog();
    }
    os::TOsOpenFlags flags;
    if (log_.OpenExisting(logPath_, flags) != 0)
        return false;
    logMap_.Map(log_.Fd());
    // Another process made it; whether its name reached the disk is not
    // known here, so the first sync of a group of ours makes sure.
    directorySynced_ = false;
    return true;
}

bool TTableJournal::AdoptSharedLog()
{
    std::lock_guard guard(lock_);
    ForgetRecentGroup();
    if (!shared_)
        return false;
    adopted_ = true;
    if (!Persistent())
        return RecoverSharedLog(logPath_, files_);
    if (!OpenSharedLog()) {
        logEnd_ = syncedEnd_ = logLength_ = markZeros_ = 0;
        sequence_ = syncedSequence_ = 0;
        return false;
    }
    TLogEnd end;
    const bool changed = RecoverShared(log_, logPath_, files_, end);
    logEnd_ = syncedEnd_ = end.End;
    logLength_ = end.Length;
    markZeros_ = end.Zeros;
    zerosTrusted_ = true;
    salt_ = end.Salt;
    sequence_ = syncedSequence_ = end.Sequence;
    commitsSinceCheckpoint_ = 0;
    return changed;
}

bool TTableJournal::SharedLogNeedsRecovery()
{
    std::lock_guard guard(lock_);
    if (!shared_)
        return false;
    if (!Persistent())
        return LogHasContent(logPath_);
    return OpenSharedLog() && NeedsRecovery(log_);
}

bool TTableJournal::SharedLogNeedsRecovery(const std::string &logPath)
{
    if (!os::BootIdKnown())
        return LogHasContent(logPath);
    os::TOsFile log;
    os::TOsOpenFlags flags;
    flags.ReadOnly = true;
    return log.OpenExisting(logPath, flags) == 0 && NeedsRecovery(log);
}

bool TTableJournal::RecoverSharedLog(const std::string &logPath, const std::array<TFileHandler *, kSlots> &files)
{
    if (!os::BootIdKnown()) {
        // Every shared commit is checkpointed at once: a log with anything
        // in it was left by a writer that died.
        if (!LogHasContent(logPath))
            return false;
        const bool applied = Replay(logPath, files);
        EmptyLog(logPath, false);
        return applied;
    }
    os::TOsFile log;
    os::TOsOpenFlags flags;
    if (log.OpenExisting(logPath, flags) != 0)
        return false;
    TLogEnd end;
    return RecoverShared(log, logPath, files, end);
}

} // namespace tabula
