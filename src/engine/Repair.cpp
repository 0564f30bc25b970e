// Verify and repair of a table of the current format.
//
// A verify is the full check (TTableMaintenance::FullCheck): whether the
// header and field definitions can be trusted, the checks of the run below
// without its fixes, the chains of deleted records and free blocks, every
// index walked against the records (IndexCheck.h) and, when all that is
// clean, a read of the whole table through cursors (FullCheck.h).
//
// A repair never touches the table's own files until it has a sound table
// to put in their place: definitions it cannot trust are reported and
// nothing is done; otherwise the files are copied (RepairFiles.h), the run
// below repairs the copy, the copy must pass the full check, and only then
// does it replace the originals. Tables in memory are repaired in place.
//
// The run opens the table exclusively through the directory (no first-open
// check, no positioning), then:
//
//   1. (repair) empties every index: they are rebuilt from the records;
//   2. checks the .DAT header and field definitions, the index descriptors
//      (names, field numbers, key sizes, slot 0 unique) and the .BLB header;
//   3. walks the physical records in order, one progress report each: the
//      logical record ID, the BLOB slots, and (repair) the keys of every
//      index; a record whose key a unique index already holds gets "_"
//      added to the key's last text field, or is deleted when it has none
//      or no room;
//   4. (repair) sets the index file's record count and rebuilds the chains
//      of deleted records and of free BLOB blocks; checks the last record ID.
//
// Whatever a verify's run changed in memory is dropped before the table is
// closed. A repair writes its work when the copy closes, as any exclusive
// table does.
//
// Records are visited in physical order, so of two records with one unique
// key the one with the lower record number keeps it. Logical record IDs must
// be unique as well (they make the keys of the deleted-record index and of
// every non-unique index distinct): an ID of 0, and a later copy of an ID
// already seen, are both reported invalid, and a repair gives the record an
// ID above every one in the table (once the IDs reach the top of the range,
// the lowest one no record holds).

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/DataDirectory.h"
#include "engine/DataTable.h"
#include "engine/Maintenance.h"
#include "errors/EngineError.h"
#include "index/BTree.h"
#include "index/Key.h"
#include "os/AsciiCase.h"
#include "os/LittleEndian.h"
#include "os/OsPath.h"
#include "engine/DefinitionCheck.h"
#include "engine/FullCheck.h"
#include "engine/IndexCheck.h"
#include "engine/RepairFiles.h"
#include "storage/BlobVerify.h"
#include "storage/FileHandler.h"
#include "storage/TableJournal.h"
#include "storage/FieldValidation.h"
#include "storage/Record.h"

namespace tabula {

namespace {

class TLogSink : public TDataVerifyLog {
public:
    explicit TLogSink(std::function<void(const std::string &)> log) : log_(std::move(log)) {}
    void VerifyMessage(const std::string &text) override { log_(text); }

private:
    std::function<void(const std::string &)> log_;
};

// The table as a maintenance run holds it: opened exclusively through the
// directory, closed on every way out. Without keep (a verify) whatever the
// run changed in memory is dropped unwritten. A repair keeps its work even
// when it fails part way (it works on a copy, which is thrown away then; a
// table in memory has no other copy, and a flushed, partly rebuilt index is
// consistent where a discarded one would not be).
class TMaintenanceOpen {
public:
    TMaintenanceOpen(TDataDirectory &directory, const std::string &name, bool inMemory, bool keep)
        : directory_(directory), name_(name), keep_(keep)
    {
        TTableOpenOptions options;
        options.Exclusive = true;
        options.InMemory = inMemory;
        options.Sequential = true;
        const int32_t result = directory_.OpenTable(name_, options, table_);
        if (result < 0)
            RaiseEngineError(uint16_t(-result), name_);
    }
    ~TMaintenanceOpen()
    {
        try {
            Close();
        } catch (...) {
        }
    }
    TMaintenanceOpen(const TMaintenanceOpen &) = delete;
    TMaintenanceOpen &operator=(const TMaintenanceOpen &) = delete;

    TDataTable &Table() const { return *table_; }

    void Close()
    {
        if (!table_)
            return;
        TDataTable *table = table_;
        table_ = nullptr;
        if (!keep_) {
            try {
                table->DiscardBuffers(true);
                table->DataFile().ReadFieldDefs();
            } catch (...) {
                directory_.CloseTable(table, true);
                throw;
            }
        }
        const int32_t result = directory_.CloseTable(table, false);
        if (result < 0)
            RaiseEngineError(uint16_t(-result), name_);
    }

private:
    TDataDirectory &directory_;
    std::string name_;
    TDataTable *table_ = nullptr;
    bool keep_;
};

// One index of the table as the repair rebuilds it.
struct TRebuiltIndex {
    uint8_t Slot = 0;
    std::unique_ptr<TKeyDef> Key;
};

class TRepairRun {
public:
    TRepairRun(TDataTable &table, const std::string &name, bool verifyOnly,
               const std::function<void(const std::string &)> &log,
               const std::function<void(const std::string &, int)> &progress)
        : table_(table), dat_(table.DataFile()), idx_(table.IndexFile()), name_(name), verifyOnly_(verifyOnly),
          log_(log), progress_(progress)
    {}

    void Run();

private:
    std::string Outcome() const { return verifyOnly_ ? "error not fixed" : "error fixed"; }
    void Log(const std::string &line) const { log_(line); }

    bool HasBlobFields() const;
    void OpenBlobFileOfBlobFields();
    void CheckIndexDescriptors();
    void CheckStatusDescriptor();
    void BuildIndexes();
    void FindBlobSlots();
    int32_t RecordsInFile();
    void ScanRecordIds(int32_t records);
    bool TakeRecordId(int32_t id);
    void CheckRecord(int32_t r);
    // Empties every BLOB slot of a record that is or becomes deleted; true
    // when one held a chain.
    bool ClearBlobSlots(uint8_t *image);
    bool CheckBlobSlots(uint8_t *image, int32_t r);
    // Keys of a live record; nothing is entered when a unique index holds
    // one already.
    // -1, or the index (in indexes_) that holds one already.
    int EnterKeys(const uint8_t *image, size_t length, int32_t r);
    bool RenameDuplicate(uint8_t *image, size_t length, int32_t r, size_t index);
    void EnterStatusKey(const uint8_t *image, int32_t r);
    void RelinkDeletedRecords();
    int32_t FreshRecordId();

    TDataTable &table_;
    TDataFile &dat_;
    TIndexFile &idx_;
    const std::string &name_;
    const bool verifyOnly_;
    const std::function<void(const std::string &)> &log_;
    const std::function<void(const std::string &, int)> &progress_;

    std::unique_ptr<TBlobVerifier> blobs_;
    std::vector<const TFieldDef *> blobFields_;
    std::vector<TRebuiltIndex> indexes_;
    TKeyDef statusKey_ = TKeyDef::StatusIndex();

    std::unordered_set<int32_t> duplicatedIds_; // IDs held by more than one record
    std::unordered_set<int32_t> seenDuplicatedIds_;
    std::vector<int32_t> usedIds_; // every non-zero ID found, sorted
    int32_t freeIdCandidate_ = 1;
    int32_t greatestId_ = 0;
    int64_t nextId_ = 0;
    int32_t live_ = 0;
    std::vector<int32_t> deleted_;
    std::vector<uint8_t> key_;
};

void TRepairRun::Run()
{
    if (!verifyOnly_)
        idx_.EmptyIndexFile();

    TLogSink sink(log_);
    dat_.VerifyDataHeader(sink, verifyOnly_);
    CheckIndexDescriptors();
    CheckStatusDescriptor();
    OpenBlobFileOfBlobFields();
    if (table_.BlobFile().IsOpen() && HasBlobFields()) {
        blobs_ = std::make_unique<TBlobVerifier>(table_.BlobFile(), log_, verifyOnly_);
        blobs_->CheckHeader();
    }
    FindBlobSlots();
    if (!verifyOnly_)
        BuildIndexes();

    const int32_t records = RecordsInFile();
    const int32_t lastId = dat_.LastRecordID();
    ScanRecordIds(records);
    nextId_ = std::max(lastId, greatestId_);
    const std::string progressText = (verifyOnly_ ? "Verifying table " : "Repairing table ") + name_;
    for (int32_t r = 1; r <= records; ++r) {
        CheckRecord(r);
        if (progress_)
            progress_(progressText, int(int64_t(r) * 100 / records));
    }

    if (!verifyOnly_) {
        idx_.SetRecordCount(live_);
        RelinkDeletedRecords();
        if (blobs_)
            blobs_->RebuildFreeChain();
    }
    if (lastId < greatestId_)
        Log("Invalid next available record ID (auto-increment), " + Outcome());
    if (!verifyOnly_ && nextId_ != lastId)
        dat_.SetLastRecordID(int32_t(nextId_));
}

bool TRepairRun::HasBlobFields() const
{
    const std::vector<TFieldDef> &fields = dat_.FieldDefs();
    return std::any_of(fields.begin(), fields.end(), [](const TFieldDef &d) { return d.IsBlob(); });
}

// The table opens its .BLB file by the header's BLOB field count. When the
// count was wrong the BLOB slots are checked all the same: against the file
// if there is one, and a repair that finds none makes an empty one, which
// every slot pointing into it is then reported against.
void TRepairRun::OpenBlobFileOfBlobFields()
{
    TBlobFile &blb = table_.BlobFile();
    if (blb.IsOpen() || !HasBlobFields())
        return;
    blb.SetBlockSize(dat_.BlobBlockSize());
    if (blb.FileExists())
        blb.OpenBlobFile();
    else if (!verifyOnly_)
        blb.CreateFile();
}

// Slot 0 (unless the table has no primary key) and the secondary slots:
// unique names, field numbers of fields that can be keyed, and the key
// length those fields give. An index left without fields cannot build a key
// and is removed by the repair.
void TRepairRun::CheckIndexDescriptors()
{
    const std::vector<TFieldDef> &fields = dat_.FieldDefs();
    TIndexHeader &header = idx_.Header();
    const bool hasPrimary = !header.NoPrimaryIndex() && (header.KeyLength(0) != 0 || header.Slot(0)[37] != 0);
    std::vector<std::string> names;
    std::vector<uint8_t> unusable;
    for (int s = hasPrimary ? 0 : 1; s <= header.SecondaryCount(); ++s) {
        TIndexDescriptor d = header.Descriptor(s);
        bool changed = false;

        // Slot 0 is unique by definition: a cleared flag would let the
        // rebuild keep two records under one key.
        if (s == 0 && !d.Unique) {
            Log("Invalid unique flag for primary index, " + Outcome());
            d.Unique = true;
            changed = true;
        }
        if (s > 0) {
            auto taken = [&](const std::string &n) {
                const std::string t = TrimBlanks(n);
                return t.empty() || std::any_of(names.begin(), names.end(),
                                                [&](const std::string &o) { return os::SameNameNoCase(o, t); });
            };
            if (taken(d.Name)) {
                Log("Invalid index name for index " + d.Name + ", error fixed - added underscore");
                std::string base = TrimBlanks(d.Name);
                std::string candidate;
                for (size_t k = 1; k <= kIndexNameRoom; ++k) {
                    candidate = base.substr(0, std::min(base.size(), kIndexNameRoom - k)) + std::string(k, '_');
                    if (!taken(candidate))
                        break;
                }
                if (taken(candidate))
                    candidate = "_" + std::to_string(s);
                d.Name = candidate;
                changed = true;
            }
            names.push_back(TrimBlanks(d.Name));
        }

        std::array<uint16_t, kMaxKeyFields> numbers{};
        std::array<bool, kMaxKeyFields> descending{};
        uint8_t kept = 0;
        uint32_t parts = 0;
        const int count = std::min<int>(d.FieldCount, kMaxKeyFields);
        // More key fields than a descriptor holds, or a compression mode
        // that does not exist: put right without a finding of their own.
        if (d.FieldCount > kMaxKeyFields || d.Compression > 3)
            changed = true;
        for (int k = 0; k < count; ++k) {
            const uint16_t n = d.FieldNumbers[size_t(k)];
            const bool keyable = n >= 1 && n <= fields.size() && !fields[n - 1].IsBlob() && !fields[n - 1].NotStored;
            if (!keyable) {
                Log("Invalid field number " + std::to_string(n) + " in index " + d.Name + ", field removed");
                changed = true;
                continue;
            }
            numbers[kept] = n;
            descending[kept] = d.FieldDescending[size_t(k)];
            parts += uint32_t(fields[n - 1].PhysicalLength) + 1;
            ++kept;
        }
        const uint32_t expected = parts + (d.Unique ? 0 : kKeySuffixLength);
        if (d.KeyLength != expected) {
            Log("Invalid key size of " + std::to_string(d.KeyLength) + " for index " + d.Name + ", " + Outcome());
            changed = true;
        }
        if (kept == 0 || parts > kMaxKeyPartsLength) {
            unusable.push_back(uint8_t(s));
            continue;
        }
        if (verifyOnly_ || !changed)
            continue;
        d.FieldCount = kept;
        d.FieldNumbers = numbers;
        d.FieldDescending = descending;
        d.KeyLength = uint16_t(expected);
        if (d.Compression > 3)
            d.Compression = 0;
        header.SetDescriptor(s, d);
        idx_.MarkHeaderModified();
    }
    if (verifyOnly_)
        return;
    // Highest slot first: removing a secondary moves the ones above it down.
    std::sort(unusable.rbegin(), unusable.rend());
    for (uint8_t s : unusable) {
        if (s == 0) {
            header.ClearSlot(0);
            header.SetNoPrimaryIndex(true);
            idx_.MarkHeaderModified();
        } else {
            idx_.DeleteIndex(s);
        }
    }
}

void TRepairRun::CheckStatusDescriptor()
{
    TIndexHeader &header = idx_.Header();
    const TIndexDescriptor d = header.Descriptor(kStatusIndexSlot);
    if (d.KeyLength != kStatusKeyLength)
        Log("Invalid key size of " + std::to_string(d.KeyLength) + " for index " + kStatusIndexName + ", " + Outcome());
    if (verifyOnly_)
        return;
    const bool standard = d.KeyLength == kStatusKeyLength && !d.Unique && d.Compression == 0 && d.FieldCount == 0 &&
                          !d.Descending && !d.CaseInsensitive && d.Name == kStatusIndexName;
    if (standard)
        return;
    TIndexDescriptor fixed;
    fixed.Name = kStatusIndexName;
    fixed.KeyLength = kStatusKeyLength;
    header.SetDescriptor(kStatusIndexSlot, fixed);
    idx_.MarkHeaderModified();
}

void TRepairRun::BuildIndexes()
{
    const TIndexHeader &header = idx_.Header();
    const std::vector<TFieldDef> &fields = dat_.FieldDefs();
    const bool hasPrimary = !header.NoPrimaryIndex() && header.KeyLength(0) != 0;
    uint16_t longest = kStatusKeyLength;
    for (int s = hasPrimary ? 0 : 1; s <= header.SecondaryCount(); ++s) {
        TRebuiltIndex index;
        index.Slot = uint8_t(s);
        index.Key = std::make_unique<TKeyDef>(uint8_t(s), header.Descriptor(s), fields, dat_.LanguageID(),
                                              dat_.SortID(), name_);
        longest = std::max(longest, index.Key->KeyLength);
        indexes_.push_back(std::move(index));
    }
    key_.assign(size_t(longest) * (indexes_.size() + 1), 0);
}

// BLOB fields whose slot lies inside the record; a definition that points
// past it (a damage a verify reports but does not fix) is not followed.
void TRepairRun::FindBlobSlots()
{
    if (!blobs_)
        return;
    const uint32_t length = dat_.RecordLength();
    for (const TFieldDef &d : dat_.FieldDefs())
        if (d.IsBlob() && uint32_t(d.Offset) + 1 + kBlobSlotValueSize <= length && d.Offset >= kRecordHeaderSize)
            blobFields_.push_back(&d);
}

// The records the header counts, but no more than the file holds: a verify
// leaves a wrong count as it is.
int32_t TRepairRun::RecordsInFile()
{
    const int64_t length = dat_.RecordLength();
    if (length < int64_t(kRecordHeaderSize))
        RaiseEngineError(err::HeaderCorrupt, name_);
    const int64_t start = DataStartOffset(dat_.FieldCount());
    const int64_t size = dat_.FileSize();
    const int64_t inFile = size > start ? (size - start) / length : 0;
    // In 64 bits: a damaged next-record number may be any 32-bit value.
    const int64_t counted = int64_t(dat_.NextPhysicalRecord()) - 1;
    return int32_t(std::clamp<int64_t>(std::min(counted, inFile), 0, kMaxPhysicalRecords));
}

void TRepairRun::ScanRecordIds(int32_t records)
{
    std::vector<int32_t> &ids = usedIds_;
    ids.reserve(size_t(records));
    for (int32_t r = 1; r <= records; ++r) {
        TRecordPin pin(dat_.GetRecord(nullptr, r, TReadDirection::Forward, true, false));
        if (!pin)
            RaiseEngineError(err::RecordsCorrupt, name_);
        const int32_t id = pin->RecordID();
        greatestId_ = std::max(greatestId_, id);
        if (id != 0)
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i] == ids[i - 1])
            duplicatedIds_.insert(ids[i]);
}

// Whether a record may keep its ID: not 0, and the first record to hold it.
bool TRepairRun::TakeRecordId(int32_t id)
{
    if (id == 0)
        return false;
    if (!duplicatedIds_.count(id))
        return true;
    return seenDuplicatedIds_.insert(id).second;
}

int32_t TRepairRun::FreshRecordId()
{
    if (nextId_ < std::numeric_limits<int32_t>::max())
        return int32_t(++nextId_);
    // Every ID above the greatest one is gone: the lowest free ones below it
    // are taken, so that no two records share an ID and the header's last
    // record ID stays at the top.
    while (freeIdCandidate_ < std::numeric_limits<int32_t>::max() &&
           std::binary_search(usedIds_.begin(), usedIds_.end(), freeIdCandidate_))
        ++freeIdCandidate_;
    return freeIdCandidate_++;
}

void TRepairRun::CheckRecord(int32_t r)
{
    TRecordPin pin(dat_.GetRecord(nullptr, r, TReadDirection::Forward, true, false));
    if (!pin)
        RaiseEngineError(err::RecordsCorrupt, name_);
    TRecord &record = *pin.Get();
    uint8_t *image = record.Image();

    if (!TakeRecordId(record.RecordID())) {
        if (!verifyOnly_)
            record.SetRecordID(FreshRecordId());
        Log("Logical record ID for physical record # " + std::to_string(r) + " is " +
            (verifyOnly_ ? "invalid, error not fixed" : "invalid, error fixed"));
    }

    if (record.IsDeleted()) {
        if (!verifyOnly_) {
            if (ClearBlobSlots(image))
                record.SetModified(true);
            deleted_.push_back(r);
            EnterStatusKey(image, r);
        }
        return;
    }
    if (!verifyOnly_) {
        // Any status but "deleted" is read as active; store it as such.
        if (RecordStatus(image) != kRecordActive) {
            image[kRecordStatusOffset] = kRecordActive;
            record.SetRecordNumber(r);
            record.SetModified(true);
        }
        int duplicated = EnterKeys(image, record.ImageLength(), r);
        if (duplicated >= 0 && RenameDuplicate(image, record.ImageLength(), r, size_t(duplicated))) {
            Log("Duplicate key for physical record # " + std::to_string(r) + ", error fixed - added underscore");
            record.SetModified(true);
            duplicated = -1;
        }
        if (duplicated >= 0) {
            Log("Error rebuilding index keys for physical record # " + std::to_string(r) + ", " +
                "error fixed but physical record deleted");
            // Its blocks are left out of every checked chain, so the free
            // chain rebuilt at the end takes them.
            ClearBlobSlots(image);
            record.SetDeleted();
            deleted_.push_back(r);
            EnterStatusKey(image, r);
            return;
        }
        ++live_;
        EnterStatusKey(image, r);
    }
    if (CheckBlobSlots(image, r))
        record.SetModified(true);
}

bool TRepairRun::ClearBlobSlots(uint8_t *image)
{
    bool changed = false;
    for (const TFieldDef *d : blobFields_) {
        uint8_t *slot = image + d->Offset;
        if (GetI32(slot + 1 + kBlobSlotOffsetPart) == 0)
            continue;
        // The change number stays, so a later value still gets a newer one.
        PutI32(slot + 1 + kBlobSlotOffsetPart, 0);
        slot[0] = kFieldNull;
        changed = true;
    }
    return changed;
}

bool TRepairRun::CheckBlobSlots(uint8_t *image, int32_t r)
{
    bool changed = false;
    const int32_t end = table_.BlobFile().Header().EndOffset();
    for (const TFieldDef *d : blobFields_) {
        uint8_t *slot = image + d->Offset;
        const int32_t first = GetI32(slot + 1 + kBlobSlotOffsetPart);
        if (first != 0 && (first < kBlobHeaderSize || first >= end)) {
            Log("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(r) + ", " + Outcome());
            if (!verifyOnly_) {
                PutI32(slot + 1 + kBlobSlotOffsetPart, 0);
                slot[0] = kFieldNull;
                changed = true;
            }
            continue;
        }
        if (blobs_->CheckSlot(slot, r))
            changed = true;
    }
    return changed;
}

int TRepairRun::EnterKeys(const uint8_t *image, size_t length, int32_t r)
{
    const size_t stride = key_.size() / (indexes_.size() + 1);
    for (size_t i = 0; i < indexes_.size(); ++i) {
        const TKeyDef &def = *indexes_[i].Key;
        uint8_t *key = key_.data() + i * stride;
        def.BuildKey(image, length, key);
        if (TBTree(idx_, def).IsDuplicateKey(key))
            return int(i);
    }
    for (size_t i = 0; i < indexes_.size(); ++i)
        TBTree(idx_, *indexes_[i].Key).InsertKey(key_.data() + i * stride, r);
    return -1;
}

// A word the user saved twice is still a word: the later copy gets "_"
// added to the last text field of the key it duplicates, as many as it takes
// and the field has room for. false (the record unchanged) when there is no
// such field or no room.
bool TRepairRun::RenameDuplicate(uint8_t *image, size_t length, int32_t r, size_t index)
{
    const TKeyDef &def = *indexes_[index].Key;
    const TKeyField *text = nullptr;
    for (const TKeyField &f : def.Fields)
        if (f.Def.IsString() && f.Def.HasSlot() && size_t(f.Def.Offset) + 1 + f.Def.Size <= length)
            text = &f;
    if (!text)
        return false;
    uint8_t *flag = image + text->Def.Offset;
    char *value = reinterpret_cast<char *>(flag + 1);
    const std::vector<uint8_t> before(flag, flag + 1 + text->Def.Size);
    const size_t used = *flag == kFieldNull ? 0 : strnlen(value, text->Def.Size);
    *flag = kFieldHasValue;
    for (size_t n = used; n < text->Def.Size; ++n) {
        value[n] = '_';
        if (EnterKeys(image, length, r) < 0)
            return true;
    }
    std::copy(before.begin(), before.end(), flag);
    return false;
}

void TRepairRun::EnterStatusKey(const uint8_t *image, int32_t r)
{
    uint8_t key[kStatusKeyLength];
    BuildStatusKey(image, key);
    TBTree(idx_, statusKey_).InsertKey(key, r);
}

// The verify of the header emptied the chain of deleted records; linked
// again from the highest number down, the lowest deleted slot is the first
// one reused.
void TRepairRun::RelinkDeletedRecords()
{
    for (auto it = deleted_.rbegin(); it != deleted_.rend(); ++it) {
        TRecordPin pin(dat_.GetRecord(nullptr, *it, TReadDirection::Backward, false, false));
        if (!pin)
            RaiseEngineError(err::RecordsCorrupt, name_);
        dat_.FreeRecord(pin.Get());
        pin->SetModified(true);
    }
}

} // namespace

void TTableMaintenance::Prepare(bool verifyOnly)
{
    if (!request_.Exclusive)
        Raise(err::MustBeExclusive);
    if (!verifyOnly && request_.ReadOnly)
        Raise(err::AccessDenied);
    const bool inMemory = request_.InMemory || request_.Directory->IsMemory();
    if (!inMemory) {
        FinishInterruptedRepair(DataFilePath());
        ReplayJournal();
    }
    if (const std::string problem = inMemory ? std::string() : NotARegularFile(DataFilePath()); !problem.empty())
        RaiseEngineError(err::HeaderCorrupt, request_.TableName, {}, problem);
    CheckPassword(ReadDataHeader());
}

int TTableMaintenance::CheckTable()
{
    Prepare(true);
    return FullCheck();
}

void TTableMaintenance::RepairTable(bool verifyOnly)
{
    Prepare(verifyOnly);
    const bool inMemory = request_.InMemory || request_.Directory->IsMemory();
    const std::string kind = verifyOnly ? "Verification of table " : "Repair of table ";
    Log(kind + request_.TableName + " " + "started at " + MaintenanceTimeText());
    if (verifyOnly)
        FullCheck();
    else if (inMemory)
        RepairInPlace();
    else
        RepairOnCopies();
    Log(kind + request_.TableName + " " + "completed at " + MaintenanceTimeText());
}

int TTableMaintenance::FullCheck()
{
    int findings = 0;
    // A check changes nothing but the partial block it cuts off a .BLB, so
    // no other finding is fixed, whatever the texts the repair shares with
    // it say; the cut block breaks no read and is not counted.
    const std::function<void(const std::string &)> finding = [&](const std::string &line) {
        if (line == kBlobPartialBlockCut)
            return Log(line);
        ++findings;
        if (line.find("not fixed") != std::string::npos)
            return Log(line);
        std::string notFixed = line;
        if (const size_t at = notFixed.find("error fixed"); at != std::string::npos)
            notFixed.replace(at, std::strlen("error fixed"), "error not fixed");
        else
            notFixed += ", error not fixed";
        Log(notFixed);
    };
    const bool inMemory = request_.InMemory || request_.Directory->IsMemory();
    const std::string path = DataFilePath();
    if (const std::string problem = inMemory ? std::string() : NotARegularFile(path); !problem.empty()) {
        finding("Table " + request_.TableName + ": " + problem + ", error not fixed");
        return findings;
    }

    bool hasBlobFields = false;
    {
        TDataFile dat;
        dat.SetFileName(path);
        dat.SetInMemory(inMemory);
        dat.SetExclusive(true);
        dat.OpenDataFile();
        const std::string problem = UntrustedDefinitions(dat);
        if (!problem.empty()) {
            finding("Table header of " + request_.TableName + " cannot be trusted: " + problem + ", error not fixed");
            return findings;
        }
        for (const TFieldDef &d : dat.FieldDefs())
            hasBlobFields = hasBlobFields || d.IsBlob();
        dat.CloseDataFile();
    }
    const TRepairFiles files(path);
    const std::pair<const char *, bool> companions[] = {{".IDX", true}, {".BLB", hasBlobFields}};
    for (const auto &[extension, needed] : companions) {
        const std::string file =
            inMemory ? TableFileName(request_.TableName, extension) : files.OriginalPath(extension);
        if (needed && !TFileHandler::FileExists(file, inMemory)) {
            finding("Table " + request_.TableName + ": file " + file.substr(file.rfind('/') + 1) +
                    " is missing, error not fixed");
            return findings;
        }
    }

    try {
        TMaintenanceOpen open(*request_.Directory, request_.TableName, inMemory, false);
        const std::function<void(const std::string &, int)> progress = [this](const std::string &text, int percent) {
            Progress(text, percent);
        };
        // Walked before the header checks, which put the chains' heads
        // aside, and told after them.
        std::vector<std::string> chains;
        CheckFreeChains(open.Table(), request_.TableName, [&](const std::string &line) { chains.push_back(line); });
        TRepairRun(open.Table(), request_.TableName, true, finding, progress).Run();
        for (const std::string &line : chains)
            finding(line);
        CheckIndexes(open.Table(), request_.TableName, finding);
        open.Close();
    } catch (const ETabulaEngineError &e) {
        finding("Table " + request_.TableName + " cannot be checked: " + e.Message() + ", error not fixed");
        return findings;
    }
    if (findings == 0)
        CheckReads(*request_.Directory, request_.TableName, inMemory, finding);
    return findings;
}

// What a process that died with the table open had committed is part of
// the table: an open replays it, and the checks below read the files
// directly, so they come after one.
void TTableMaintenance::ReplayJournal()
{
    if (!TTableJournal::LogHasContent(TTableJournal::LogPathFor(DataFilePath())))
        return;
    try {
        TMaintenanceOpen open(*request_.Directory, request_.TableName, false, false);
        open.Close();
    } catch (const ETabulaEngineError &) {
        // A table that cannot be opened is the checks' to report.
    }
}

void TTableMaintenance::RefuseUntrusted(TDataFile &dat) const
{
    const std::string problem = UntrustedDefinitions(dat);
    if (problem.empty())
        return;
    Log("Table header of " + request_.TableName + " cannot be trusted: " + problem +
        ", error not fixed, no file of the table changed");
    RaiseEngineError(err::HeaderCorrupt, request_.TableName, {},
                     "the table header cannot be trusted (" + problem + "); no file was changed");
}

void TTableMaintenance::RepairInPlace()
{
    {
        TDataFile dat;
        dat.SetFileName(DataFilePath());
        dat.SetInMemory(true);
        dat.SetExclusive(true);
        dat.OpenDataFile();
        RefuseUntrusted(dat);
    }
    TMaintenanceOpen open(*request_.Directory, request_.TableName, true, true);
    const std::function<void(const std::string &)> log = [this](const std::string &line) { Log(line); };
    const std::function<void(const std::string &, int)> progress = [this](const std::string &text, int percent) {
        Progress(text, percent);
    };
    TRepairRun(open.Table(), request_.TableName, false, log, progress).Run();
    open.Close();
}

void TTableMaintenance::RepairOnCopies()
{
    const std::string path = DataFilePath();
    const TRepairFiles files(path);
    // Held exclusively until the copies are in: nobody may write the
    // originals while they are being replaced.
    TDataFile hold;
    hold.SetFileName(path);
    hold.SetExclusive(true);
    hold.OpenDataFile();
    RefuseUntrusted(hold);
    bool hasBlobFields = false;
    for (const TFieldDef &d : hold.FieldDefs())
        hasBlobFields = hasBlobFields || d.IsBlob();
    // A table the user cannot write is not replaced behind its back.
    for (const char *extension : {".DAT", ".IDX", ".BLB"}) {
        bool readOnly = false;
        const std::string file = files.OriginalPath(extension);
        if (os::PathExists(file) && os::IsReadOnlyFile(file, readOnly) == 0 && readOnly)
            Raise(err::AccessDenied);
    }

    files.MakeCopies();
    try {
        const std::string copy = files.CopyTableName();
        if (hasBlobFields && !os::PathExists(files.CopyPath(".BLB"))) {
            TBlobFile blb;
            blb.SetFileName(files.CopyPath(".BLB"));
            blb.SetBlockSize(hold.BlobBlockSize());
            blb.CreateFile();
            blb.WriteHeader(true);
            blb.CloseBlobFile();
            Log("BLOB file of table " + request_.TableName + " missing, " + "error fixed - recreated empty");
        }
        {
            TMaintenanceOpen open(*request_.Directory, copy, false, true);
            const std::function<void(const std::string &)> log = [this](const std::string &line) { Log(line); };
            const std::function<void(const std::string &, int)> progress =
                [this](const std::string &text, int percent) { Progress(text, percent); };
            TRepairRun(open.Table(), request_.TableName, false, log, progress).Run();
            open.Close();
        }
        files.SyncCopies();

        std::vector<std::string> left;
        TMaintenanceRequest check = request_;
        check.TableName = copy;
        check.InMemory = false;
        check.Progress = nullptr;
        check.Log = [&](const std::string &line) { left.push_back(line); };
        check.RequestPassword = nullptr;
        if (TTableMaintenance(check).FullCheck() != 0) {
            for (const std::string &line : left)
                Log("After repair: " + line);
            RaiseEngineError(err::HeaderCorrupt, request_.TableName, {},
                             "the repaired copy does not pass the full check; no file was changed");
        }
    } catch (...) {
        try {
            files.DropCopies();
        } catch (...) {
        }
        throw;
    }
    // From the marker on the copies are the table: a failure now leaves
    // them for the next open to finish putting in place, never taken away.
    files.ReplaceOriginals();
    hold.CloseDataFile();
}

} // namespace tabula
