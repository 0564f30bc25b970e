/*
 * Keeps a table's data file: a fixed header, the field definitions behind it, then records of one
 * length numbered from 1. Opening reads the header first, because it sizes the definitions, the
 * read-ahead and the record cache. GetRecord hands out pinned records from the cache or reads a
 * run of neighbours into it. Changes to header, definitions and records stay in memory until their
 * own write methods run, and WriteHeader belongs before WriteFieldDefs because it can change how
 * the definitions are enciphered. Deleted records form a chain headed in the header; allocation
 * takes that head or appends at the end.
 */
#include "storage/DataFile.h"

#include <algorithm>
#include <cstring>

#include "errors/EngineError.h"
#include "os/LittleEndian.h"
#include "os/OsClock.h"
#include "storage/FieldCodec.h"
#include "storage/FieldValidation.h"
#include "storage/PhysicalFile.h"
#include "storage/Record.h"
#include "storage/TableCipher.h"

namespace tabula {

namespace {

std::string CutTo(const std::string &s, size_t room) { return s.size() > room ? s.substr(0, room) : s; }

// Works on its own copy, so the caller's text stays plain. GetDescription and GetPassword run the
// same StringCipherRun over the stored text to get the plain text back.
std::string Enciphered(std::string s)
{
    StringCipherRun(s);
    return s;
}

uint32_t CacheCapacityFor(uint32_t recordLength)
{
    // A record length of 0 would divide by zero, so it gets the upper limit. Otherwise the byte
    // budget decides, and long records mean fewer cached ones.
    return recordLength == 0 ? kMaxRecordCacheCapacity
                             : std::min(kRecordCacheBytes / recordLength, kMaxRecordCacheCapacity);
}

// Clears the read window on every way out of a read.
class TReadWindow {
public:
    // Holds references to the file's own window fields, so setting and clearing them here is what
    // WriteModifiedRecords sees while a read is running.
    TReadWindow(int64_t &start, int64_t &length, int64_t s, int64_t l) : start_(start), length_(length)
    {
        start_ = s;
        length_ = l;
    }
    ~TReadWindow()
    {
        start_ = 0;
        length_ = 0;
    }
    // A copy's destructor would clear the window while the read is still going on.
    TReadWindow(const TReadWindow &) = delete;
    TReadWindow &operator=(const TReadWindow &) = delete;

private:
    int64_t &start_;
    int64_t &length_;
};

} // namespace

// The pool makes its records with this file as their owner. The cache starts at the largest
// capacity because no record length is known yet; ResetCache sets the fitting one.
TDataFile::TDataFile(TDataTableLink *table)
    : table_(table), pool_([this] { return std::make_unique<TRecord>(this); }, kRecordPoolReserve),
      cache_(pool_, kMaxRecordCacheCapacity)
{}

TDataFile::~TDataFile()
{
    try {
        CloseDataFile();
    } catch (...) {
        // A destructor has nobody to report to; the handler is closed anyway.
    }
}

std::string TDataFile::TableName() const { return table_ ? table_->DataTableName() : FileName(); }

void TDataFile::RaiseTable(uint16_t code) const { RaiseEngineError(code, TableName()); }

// The result does not tell success from failure: a failed open leaves by exception, and the value
// returned is ForcedReadOnly().
bool TDataFile::Open()
{
    OpenDataFile();
    return ForcedReadOnly();
}

void TDataFile::Close() { CloseDataFile(); }

int64_t TDataFile::DataStart() const { return DataStartOffset(header_.FieldCount()); }

// ---------------------------------------------------------------------------
// Header and definitions
// ---------------------------------------------------------------------------

void TDataFile::CreateDataHeader(uint16_t languageId, uint16_t sortId, uint16_t userMajor, uint16_t userMinor,
                                 bool encrypted, const std::string &password, const std::string &description,
                                 uint32_t blobBlockSize, const std::vector<TFieldDef> &defs)
{
    // Everything is built aside first, so that a refused definition leaves
    // the handler and its file untouched.
    if (defs.size() > kMaxFields)
        RaiseTable(err::FieldLimits);
    TDataHeader h;
    h.SetLanguageID(languageId);
    h.SetSortID(sortId);
    h.SetUserMajorVersion(userMajor);
    h.SetUserMinorVersion(userMinor);
    h.SetEncrypted(encrypted);
    if (encrypted) {
        h.SetRawPassword(Enciphered(CutTo(TrimBlanks(password), kPasswordRoom)));
        h.SetRawDescription(Enciphered(CutTo(description, kDescriptionRoom)));
    } else {
        // An unencrypted table stores no password, so whatever the caller passed is dropped here.
        h.SetRawPassword("");
        h.SetRawDescription(CutTo(description, kDescriptionRoom));
    }
    h.SetFieldCount(uint16_t(defs.size()));
    h.SetBlobBlockSize(blobBlockSize);

    std::vector<TFieldDefImage> images;
    images.reserve(defs.size());
    int16_t blobs = 0;
    uint32_t length = kRecordHeaderSize;
    for (const TFieldDef &d : defs) {
        images.push_back(EncodeFieldDef(d));
        if (d.IsBlob()) {
            // Tested before counting, so exactly kMaxBlobFields BLOB fields are still accepted and
            // the next one is refused.
            if (blobs == kMaxBlobFields)
                RaiseTable(err::BlobFieldsOrBlockSize);
            ++blobs;
        }
        // A stored field takes its physical length plus one byte. Auto-increment fields add
        // nothing because they use the record ID kept in the record header.
        if (!d.IsAutoInc() && !d.NotStored)
            length += uint32_t(d.PhysicalLength) + 1;
    }
    if (length > kMaxRecordLength)
        RaiseTable(err::RecordTooLarge);

    h.SetBlobFieldCount(blobs);
    h.SetFormatVersion(kDataFormatVersion);
    h.SetFirstFreeRecord(0);
    // The next physical record is one past the last existing number, so 1 means an empty table.
    h.SetNextPhysicalRecord(1);
    h.SetLastRecordID(0);
    h.SetChangeCounter(0);
    h.SetRecordLength(uint16_t(length));
    h.SetModified(true);

    // From here on the old contents are given up. Cached records go first, as they belong to the
    // file that CreateFile replaces, and header_ and defs_ take the new values only once
    // CreateFile has returned.
    DropCachedRecords();
    CreateFile();
    header_ = h;
    defs_ = std::move(images);
    DecodeDefinitions();
    // Nothing of the header or definitions has been written yet. Both are only marked modified,
    // and WriteHeader and WriteFieldDefs put them into the file.
    defsModified_ = true;
    readAhead_ = kReadAheadBytes / length;
    ResetCache();
}

// Needs the final header, since the cache capacity follows from its record length. Modified
// records still in the cache are discarded, not written.
void TDataFile::ResetCache()
{
    DropCachedRecords();
    stats_ = {};
    cache_.SetCapacity(CacheCapacityFor(header_.RecordLength()));
    windowStart_ = windowLength_ = 0;
}

void TDataFile::OpenDataFile()
{
    if (IsOpen())
        return;
    defs_.clear();
    decoded_.clear();
    readAhead_ = 0;
    TFileHandler::Open();
    try {
        // The header must come first: its field count says how many definitions to read, and its
        // encryption flag and version stamp say how to decipher them.
        ReadHeader();
        const uint32_t length = header_.RecordLength();
        readAhead_ = length == 0 ? 1 : kReadAheadBytes / length;
        // Checked before the count is used to size the definitions and the read behind them.
        if (header_.FieldCount() > kMaxFields)
            RaiseTable(err::HeaderCorrupt);
        defs_.assign(header_.FieldCount(), TFieldDefImage{});
        ReadFieldDefs();
        ResetCache();
    } catch (...) {
        // A failure after the file was opened closes it again, so the object never stays open with
        // half-read definitions.
        defs_.clear();
        decoded_.clear();
        TFileHandler::Close();
        throw;
    }
}

// Calls none of the write methods. Modified records, definitions or header values that should
// survive must be written by the caller beforehand.
void TDataFile::CloseDataFile()
{
    if (!IsOpen())
        return;
    defs_.clear();
    decoded_.clear();
    DropCachedRecords();
    TFileHandler::Close();
}

void TDataFile::ReadHeaderBytes()
{
    readBuffer_.Reserve(kDataHeaderSize);
    // Seek and Read share one file position, so the guard has to cover both. Reading into the
    // buffer first leaves header_ as it was if the read throws.
    TFileLockGuard guard(*this);
    Seek(0, soFromBeginning);
    Read(readBuffer_.Data(), kDataHeaderSize);
}

void TDataFile::ReadHeader()
{
    ReadHeaderBytes();
    std::memcpy(header_.Bytes(), readBuffer_.Data(), kDataHeaderSize);
    header_.SetModified(false);
}

// Returns true after loading the new header. Cached records and field definitions are left alone
// here, so dropping or rereading them is up to the caller.
bool TDataFile::HeaderChanged()
{
    // Asked at every lock a shared table takes: the counter alone tells
    // whether the rest is worth reading.
    uint8_t counter[4];
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Read(counter, sizeof counter);
    }
    // Compared for equality, not for a higher value, because the counter can also go back:
    // EmptyDataFile sets it to 0.
    if (GetI32(counter) == header_.ChangeCounter())
        return false;
    ReadHeaderBytes();
    std::memcpy(header_.Bytes(), readBuffer_.Data(), kDataHeaderSize);
    return true;
}

// Gives the number of bytes, counted from the start of the definitions, that go through the
// cipher. For 70000 bytes of definitions that is 70000 with a version stamp and 70000 - 65536 =
// 4464 without one; below 64 KiB both give the same.
size_t TDataFile::DefinitionsCipherLength() const
{
    const size_t total = defs_.size() * kFieldDefSize;
    // Headers written without a version stamp came with definitions of which
    // only the part beyond the last whole 64 KiB passed through the cipher.
    return header_.VersionStamp() != 0 ? total : total % 65536;
}

void TDataFile::WriteHeader(bool force)
{
    if (!force && !header_.Modified())
        return;
    // Must be taken before the stamp is set, since the length depends on whether the header has
    // one.
    const size_t before = DefinitionsCipherLength();
    // Each header written carries a new counter value, which is what other users' HeaderChanged
    // compares against their own copy.
    header_.BumpChangeCounter();
    header_.SetVersionStamp(kEngineVersionStamp);
    header_.SetLastWriteTime(CurrentHeaderTimeValue());
    // Stamping a header that had none changes how its definitions are read
    // back; they must follow in the new form, or a table with 86 or more
    // fields would decipher wrongly at its next open.
    if (header_.Encrypted() && DefinitionsCipherLength() != before)
        defsModified_ = true;
    writeBuffer_.Reserve(kDataHeaderSize);
    std::memcpy(writeBuffer_.Data(), header_.Bytes(), kDataHeaderSize);
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Write(writeBuffer_.Data(), kDataHeaderSize);
    }
    // Cleared only after the write, so a write that throws leaves the header marked and a later
    // call tries again.
    header_.SetModified(false);
}

void TDataFile::BumpChangeCounter() { header_.BumpChangeCounter(); }

// Expects defs_ to have been sized to the header's field count already. A table without fields
// skips the read but still clears the decoded list and the modified mark.
void TDataFile::ReadFieldDefs()
{
    const size_t total = defs_.size() * kFieldDefSize;
    if (total > 0) {
        readBuffer_.Reserve(total);
        {
            TFileLockGuard guard(*this);
            Seek(int64_t(kFieldDefsOffset), soFromBeginning);
            Read(readBuffer_.Data(), int64_t(total));
        }
        if (header_.Encrypted())
            RecordCipherRun(readBuffer_.Data(), DefinitionsCipherLength());
        for (size_t i = 0; i < defs_.size(); ++i)
            std::memcpy(defs_[i].data(), readBuffer_.Data() + i * kFieldDefSize, kFieldDefSize);
    }
    DecodeDefinitions();
    defsModified_ = false;
}

// If this ran before WriteHeader on an unstamped encrypted table, the definitions would go out in
// the old form and the new stamp would then make them decipher wrongly, until they are written
// again.
void TDataFile::WriteFieldDefs()
{
    if (!defsModified_)
        return;
    const size_t total = defs_.size() * kFieldDefSize;
    if (total > 0) {
        writeBuffer_.Reserve(total);
        for (size_t i = 0; i < defs_.size(); ++i)
            std::memcpy(writeBuffer_.Data() + i * kFieldDefSize, defs_[i].data(), kFieldDefSize);
        // The cipher runs over the write buffer, so the images in defs_ stay plain and usable.
        if (header_.Encrypted())
            RecordCipherRun(writeBuffer_.Data(), DefinitionsCipherLength());
        TFileLockGuard guard(*this);
        Seek(int64_t(kFieldDefsOffset), soFromBeginning);
        Write(writeBuffer_.Data(), int64_t(total));
    }
    defsModified_ = false;
}

void TDataFile::EmptyDataFile()
{
    // Cached records would otherwise be written back behind the cut.
    DropCachedRecords();
    {
        TFileLockGuard guard(*this);
        Seek(DataStart(), soFromBeginning);
        // Writing no bytes ends the file at the current position: the header and definitions stay,
        // the records go.
        Write(nullptr, 0);
    }
    header_.SetChangeCounter(0);
    header_.SetFirstFreeRecord(0);
    header_.SetNextPhysicalRecord(1);
    header_.SetLastRecordID(0);
    header_.SetModified(true);
}

// The counter wraps instead of overflowing: after 2147483647 the next ID is 1. The new value lasts
// only once the header is written.
int32_t TDataFile::NextRecordID()
{
    int32_t id = header_.LastRecordID();
    if (id == INT32_MAX)
        id = 0;
    header_.SetLastRecordID(id + 1);
    header_.SetModified(true);
    return id + 1;
}

void TDataFile::SetLastRecordID(int32_t id)
{
    // Setting the same value again does not mark the header, which spares a header write and the
    // counter change that comes with it.
    if (header_.LastRecordID() == id)
        return;
    header_.SetLastRecordID(id);
    header_.SetModified(true);
}

int32_t TDataFile::NextBlobChangeNumber()
{
    int32_t n = header_.LastBlobChangeNumber();
    if (n == INT32_MAX)
        n = 0;
    header_.SetLastBlobChangeNumber(n + 1);
    header_.SetModified(true);
    return n + 1;
}

// Rebuilds the whole list in the order of defs_, so decoded_[i] and defs_[i] describe the same
// field. Code that changes one has to update the other.
void TDataFile::DecodeDefinitions()
{
    decoded_.clear();
    decoded_.reserve(defs_.size());
    for (const TFieldDefImage &img : defs_)
        decoded_.push_back(DecodeFieldDef(img.data()));
}

// Works out the physical length from type and size instead of keeping the stored value, in both
// the decoded field and its image. It does not mark the definitions modified; VerifyDataHeader
// does that itself.
void TDataFile::RederivePhysical(size_t i)
{
    TFieldDef &d = decoded_[i];
    d.PhysicalLength = PhysicalLengthOf(d.FieldType, d.Size);
    d.PhysicalDecimals = d.Decimals;
    defs_[i][fdo::PhysicalLength] = d.PhysicalLength;
    defs_[i][fdo::PhysicalDecimals] = d.PhysicalDecimals;
}

// Raises at the first mismatch, where VerifyDataHeader logs it and goes on. Both recompute the
// record layout field by field and compare it with what is stored.
void TDataFile::CheckDataStructure()
{
    if (header_.FormatVersion() != kDataFormatVersion)
        RaiseTable(err::WrongVersion);
    if (header_.LanguageID() != 0 && !IsTableLocaleSupported(header_.LanguageID(), header_.SortID()))
        RaiseTable(err::LanguageNotAvailable);

    // Running offset of the next stored field. With physical lengths 4 and 20, the first field
    // sits at kRecordHeaderSize, the second 5 bytes later, and the record length must be
    // kRecordHeaderSize + 26.
    uint32_t running = kRecordHeaderSize;
    for (size_t i = 0; i < decoded_.size(); ++i) {
        RederivePhysical(i);
        const TFieldDef &d = decoded_[i];
        // A size the engine never writes would derive a length that wraps.
        const bool sized = d.FieldType == ft::String || d.FieldType == ft::Bytes || d.FieldType == ft::VarBytes;
        if (sized && d.Size > kMaxFieldSize)
            RaiseTable(err::HeaderCorrupt);
        if (d.IsAutoInc()) {
            if (d.Offset != kRecordIdOffset)
                RaiseTable(err::HeaderCorrupt);
        } else {
            if (d.Offset != running)
                RaiseTable(err::HeaderCorrupt);
            running += uint32_t(d.PhysicalLength) + 1;
        }
        if (d.FieldNumber != i + 1)
            RaiseTable(err::HeaderCorrupt);
    }
    if (header_.RecordLength() != running)
        RaiseTable(err::HeaderCorrupt);

    // The file size must agree with the header: 300 bytes of records at 100 bytes each are 3
    // records, so the next physical record must be 4. A file that ends before the data start is
    // refused as well.
    const int64_t start = DataStart();
    const int64_t length = FileSize();
    const int64_t recordLength = running;
    if (length > start && (length - start) % recordLength != 0)
        RaiseTable(err::HeaderCorrupt);
    if (length < start || (length - start) / recordLength + 1 != header_.NextPhysicalRecord())
        RaiseTable(err::HeaderCorrupt);
    // A free head of 0 means an empty chain; any other head must be the number of an existing
    // record.
    if (header_.FirstFreeRecord() < 0 || header_.FirstFreeRecord() >= header_.NextPhysicalRecord())
        RaiseTable(err::HeaderCorrupt);
}

// Logs what does not fit and, unless verifyOnly is set, repairs it. Header and definition repairs
// are made in memory and need the write methods afterwards, while cutting off a partial last
// record changes the file at once.
void TDataFile::VerifyDataHeader(TDataVerifyLog &log, bool verifyOnly)
{
    const std::string outcome = verifyOnly ? ", error not fixed" : ", error fixed";
    if (!verifyOnly) {
        header_.SetFormatVersion(kDataFormatVersion);
        header_.SetModified(true);
    }

    uint32_t running = kRecordHeaderSize;
    int16_t blobs = 0;
    for (size_t i = 0; i < decoded_.size(); ++i) {
        RederivePhysical(i);
        defsModified_ = true;
        TFieldDef &d = decoded_[i];
        const uint32_t expected = d.IsAutoInc() ? uint32_t(kRecordIdOffset) : running;
        if (d.Offset != expected) {
            log.VerifyMessage("Invalid field offset for field " + d.Name + " in table header" + outcome);
            if (!verifyOnly) {
                d.Offset = uint16_t(expected);
                PutU16(defs_[i].data() + fdo::Offset, d.Offset);
            }
        }
        if (!d.IsAutoInc())
            running += uint32_t(d.PhysicalLength) + 1;
        if (d.FieldNumber != i + 1) {
            log.VerifyMessage("Invalid field number for field " + d.Name + " in table header, error fixed");
            d.FieldNumber = uint16_t(i + 1);
            PutU16(defs_[i].data() + fdo::FieldNumber, d.FieldNumber);
        }
        if (d.IsBlob())
            ++blobs;
    }

    if (header_.RecordLength() != running) {
        log.VerifyMessage("Invalid physical record length in table header" + outcome);
        if (!verifyOnly)
            header_.SetRecordLength(uint16_t(running));
    }

    const int64_t start = DataStart();
    int64_t length = FileSize();
    // Read after the length repair above, so when repairing, the checks below count records by the
    // corrected length.
    const int64_t recordLength = header_.RecordLength();
    if (recordLength > 0) {
        if (length > start && (length - start) % recordLength != 0) {
            log.VerifyMessage("Physical records not aligned on even record size boundaries" + outcome);
            if (!verifyOnly) {
                // Rounds down to whole records: with 350 bytes of data and a length of 100, 300
                // bytes stay and the last 50 are cut off.
                length = start + (length - start) / recordLength * recordLength;
                TFileLockGuard guard(*this);
                Seek(length, soFromBeginning);
                Write(nullptr, 0);
            }
        }
        const int64_t count = (length > start ? (length - start) / recordLength : 0) + 1;
        if (count != header_.NextPhysicalRecord()) {
            log.VerifyMessage("Physical record count not correct" + outcome);
            if (!verifyOnly)
                header_.SetNextPhysicalRecord(int32_t(count));
        }
    }

    // The new counter comes from the tick count and the record count, not from the old value.
    // HeaderChanged only looks for a difference, so it need not be higher.
    if (!verifyOnly)
        header_.SetChangeCounter(int32_t(os::GetTickCount() + uint32_t(header_.NextPhysicalRecord())));

    if (header_.BlobFieldCount() != blobs) {
        log.VerifyMessage("Invalid BLOB field count in table header" + outcome);
        if (!verifyOnly)
            header_.SetBlobFieldCount(blobs);
    }
    if (!verifyOnly) {
        // Forgets the free chain. FirstFreeRecord then answers with the end of the table, so new
        // records are appended until FreeRecord starts a chain again.
        header_.SetFirstFreeRecord(0);
        header_.SetModified(true);
    }
}

// Positions start at 1. When the position is out of range, out is left untouched.
bool TDataFile::GetFieldDef(uint16_t position, TFieldDefImage &out) const
{
    if (position < 1 || position > defs_.size())
        return false;
    out = defs_[position - 1];
    return true;
}

bool TDataFile::FindFieldDef(uint16_t fieldNumber, TFieldDefImage &out) const
{
    for (size_t i = 0; i < decoded_.size(); ++i)
        if (decoded_[i].FieldNumber == fieldNumber) {
            out = defs_[i];
            return true;
        }
    return false;
}

// Both names are put in upper case by the table's own language and sort, so the search ignores
// case as the table does. The first match wins.
bool TDataFile::FindFieldDefByName(const std::string &name, TFieldDefImage &out) const
{
    const std::string wanted = MapTextCase(name, fcc::Upper, LanguageID(), SortID());
    for (size_t i = 0; i < decoded_.size(); ++i)
        if (MapTextCase(decoded_[i].Name, fcc::Upper, LanguageID(), SortID()) == wanted) {
            out = defs_[i];
            return true;
        }
    return false;
}

// Changes only what leaves the record layout alone; type, size, offset and lengths keep their
// values, so existing records stay readable. A position out of range is ignored.
void TDataFile::UpdateFieldDefText(uint16_t position, const TFieldDef &def)
{
    if (position < 1 || position > defs_.size())
        return;
    uint8_t *p = defs_[position - 1].data();
    PutU16(p + fdo::FieldNumber, def.FieldNumber);
    PutShortStringKeepRoom(p + fdo::Name, kMaxFieldNameLength, def.Name);
    p[fdo::SubType] = def.SubType;
    PutShortStringKeepRoom(p + fdo::Description, kMaxFieldTextLength, def.Description);
    p[fdo::Required] = def.Required ? 1 : 0;
    PutShortStringKeepRoom(p + fdo::MinValue, kMaxFieldTextLength, def.MinValue);
    PutShortStringKeepRoom(p + fdo::MaxValue, kMaxFieldTextLength, def.MaxValue);
    PutShortStringKeepRoom(p + fdo::DefaultValue, kMaxFieldTextLength, def.DefaultValue);
    // Decoded again from the image, so the decoded field shows the texts as they were stored
    // there.
    decoded_[position - 1] = DecodeFieldDef(p);
    defsModified_ = true;
}

// Whether the table is encrypted comes from the header and cannot be changed here.
void TDataFile::SetTableInfo(const std::string &password, const std::string &description, int32_t lastRecordId,
                             uint16_t userMajor, uint16_t userMinor)
{
    if (header_.Encrypted()) {
        header_.SetRawPassword(Enciphered(CutTo(TrimBlanks(password), kPasswordRoom)));
        header_.SetRawDescription(Enciphered(CutTo(description, kDescriptionRoom)));
    } else {
        header_.SetRawPassword("");
        header_.SetRawDescription(CutTo(description, kDescriptionRoom));
    }
    header_.SetLastRecordID(lastRecordId);
    header_.SetUserMajorVersion(userMajor);
    header_.SetUserMinorVersion(userMinor);
    header_.SetModified(true);
}

std::string TDataFile::GetDescription() const
{
    std::string s = header_.RawDescription();
    if (header_.Encrypted())
        StringCipherRun(s);
    return s;
}

std::string TDataFile::GetPassword() const
{
    if (!header_.Encrypted())
        return {};
    std::string s = header_.RawPassword();
    StringCipherRun(s);
    return s;
}

// ---------------------------------------------------------------------------
// Locks
// ---------------------------------------------------------------------------

bool TDataFile::LockRecordRegion(int32_t record) { return LockRegion(kRecordLockBase - record, 1); }

// Must name the same byte as LockRecordRegion. Each record has one byte of its own, counted down
// from the base: record 5 uses kRecordLockBase - 5.
bool TDataFile::UnlockRecordRegion(int32_t record) { return UnlockRegion(kRecordLockBase - record, 1); }

bool TDataFile::LockTableWriteRegion()
{
    for (int attempt = 1;; ++attempt) {
        if (LockRegion(kTableWriteLockOffset, 1))
            return true;
        // The last failed try returns without a pause, so n tries wait n - 1 times.
        if (attempt == kTableWriteLockTries)
            return false;
        os::Sleep(kTableWriteLockPauseMs);
    }
}

bool TDataFile::UnlockTableWriteRegion() { return UnlockRegion(kTableWriteLockOffset, 1); }

// ---------------------------------------------------------------------------
// Record cache
// ---------------------------------------------------------------------------

TRecord *TDataFile::TakeRecordFor(int32_t n)
{
    // The caller must have made sure that n is not cached yet. The record comes back empty and
    // unpinned, for the caller to fill or pin.
    TRecord *r = nullptr;
    if (!cache_.Full()) {
        r = pool_.Take();
    } else {
        r = cache_.FindReplaceable();
        if (!r && !HoldBackWrites()) {
            // Writing back can free modified records for reuse. This may happen in the middle of
            // ReadRecords' merging; the write uses writeBuffer_, so images still waiting in
            // readBuffer_ are not overwritten.
            WriteModifiedRecords();
            r = cache_.FindReplaceable();
        }
        if (r) {
            cache_.Remove(r);
        } else if (WriteLockHeld()) {
            // Everything is pinned or waiting for the end of this change.
            cache_.SetCapacity(cache_.Capacity() + kRecordCacheGrowth);
            r = pool_.Take();
        } else {
            RaiseTable(err::RecordsCorrupt);
        }
    }
    r->Reset(header_.RecordLength());
    r->SetRecordNumber(n);
    r->ClearImage(false);
    return cache_.Insert(r);
}

// Appends when n is one past the end, otherwise serves n from the cache or from disk. The record
// returned is pinned and must go back through ReleaseRecord. Null means the cursor found the table
// changed and has to restart.
TRecord *TDataFile::GetRecord(TCursorLink *cursor, int32_t n, TReadDirection direction, bool readAhead,
                              bool useCursorEstimate)
{
    if (n <= 0)
        RaiseTable(err::RecordsCorrupt);
    const uint32_t length = header_.RecordLength();
    if (length < kRecordHeaderSize)
        RaiseTable(err::HeaderCorrupt);

    int32_t next = header_.NextPhysicalRecord();
    if (n == next) {
        // The last number allowed is kMaxPhysicalRecords. The sums are done in 64 bits, as length
        // times n can exceed 32.
        if (int64_t(n) + 1 > int64_t(kMaxPhysicalRecords) + 1 || int64_t(length) * n > kMaxRecordAreaBytes)
            RaiseTable(err::TableFull);
        // A stale image of a number past the table's end is no part of the
        // table (whatever it holds); it makes room for the new record.
        if (TRecord *stale = cache_.Find(n)) {
            if (stale->PinCount() > 0)
                RaiseTable(err::RecordsCorrupt);
            cache_.Remove(stale);
            pool_.Give(stale);
        }
        TRecord *r = TakeRecordFor(n);
        r->Pin();
        ++stats_.CacheHits;
        // Moved on only after TakeRecordFor has succeeded, so a failure there does not leave the
        // header counting a record that does not exist.
        header_.SetNextPhysicalRecord(next + 1);
        header_.SetModified(true);
        return r;
    }

    if (TRecord *r = cache_.Use(n)) {
        ++stats_.CacheHits;
        r->Pin();
        return r;
    }

    if (cursor && !(table_ && table_->StrictChangeDetection()) && cursor->CheckTableChanged())
        return nullptr;
    // Read again because CheckTableChanged may have reloaded the header and moved the end.
    next = header_.NextPhysicalRecord();
    if (n >= next)
        RaiseTable(err::RecordsCorrupt);

    // TReadDirection::None counts as forward.
    const bool forward = direction != TReadDirection::Backward;
    uint32_t count = 1;
    if (readAhead) {
        if (useCursorEstimate && cursor)
            count = std::clamp<uint32_t>(cursor->ReadAheadEstimate(direction), 1, std::max(readAhead_, 1u));
        else
            count = std::min<uint32_t>(readAhead_, forward ? uint32_t(next - n) : uint32_t(n));
    }
    // The window never reaches before record 1 or past the last record.
    count = std::min<uint32_t>(count, forward ? uint32_t(next - n) : uint32_t(n));
    // readAhead_ is 0 when one record is longer than kReadAheadBytes, and the minimum above is
    // then 0 too. Record n itself must still be read.
    count = std::max<uint32_t>(count, 1);
    ReadRecords(n, count, forward);

    TRecord *r = cache_.Use(n);
    // Still not cached means the file ended before record n was complete, although the header
    // counts it.
    if (!r)
        RaiseTable(err::RecordsCorrupt);
    r->Pin();
    return r;
}

// Copies one image into out, which must hold a full record length, without pinning or caching
// anything. A number out of range gives Unavailable here, where GetRecord would raise.
TDirectRead TDataFile::ReadRecordImage(TCursorLink *cursor, int32_t n, uint8_t *out)
{
    const uint32_t length = header_.RecordLength();
    if (n <= 0 || n >= header_.NextPhysicalRecord() || length < kRecordHeaderSize)
        return TDirectRead::Unavailable;
    if (TRecord *r = cache_.Use(n)) {
        ++stats_.CacheHits;
        std::memcpy(out, r->Image(), length);
        return TDirectRead::Done;
    }
    if (cursor && !(table_ && table_->StrictChangeDetection()) && cursor->CheckTableChanged())
        return TDirectRead::Restart;
    // What the check reloaded may have moved the end.
    if (n >= header_.NextPhysicalRecord() ||
        !ReadMapped(RecordFileOffset(header_.FieldCount(), length, n), out, length))
        return TDirectRead::Unavailable;
    ++stats_.ReadRequests;
    ++stats_.ReadsDone;
    // As a cached record is loaded (TRecord::LoadImage).
    if (header_.Encrypted())
        RecordCipherRun(out, length);
    // Needs the deciphered image, since the deleted mark is read from it. A live record gets its
    // own number in the link field; a deleted one keeps its link to the next free record.
    if (!RecordIsDeleted(out))
        PutI32(out + kRecordLinkOffset, n);
    return TDirectRead::Done;
}

void TDataFile::ReadRecords(int32_t n, uint32_t count, bool forward)
{
    ++stats_.ReadRequests;
    const uint32_t fieldCount = header_.FieldCount();
    const uint32_t length = header_.RecordLength();
    const int64_t windowLength = int64_t(count) * length;
    // For n = 10 and a count of 4, reading forward covers 10 to 13 and reading backward 7 to 10.
    const int32_t first = forward ? n : n - int32_t(count) + 1;
    const int64_t start = RecordFileOffset(fieldCount, length, first);
    readBuffer_.Reserve(size_t(windowLength));
    TReadWindow window(windowStart_, windowLength_, start, windowLength);

    const int64_t got = ReadAt(start, readBuffer_.Data(), windowLength, Exclusive() || WriteLockHeld());
    ++stats_.ReadsDone;
    // A short read counts only complete records: 250 bytes at a length of 100 give 2. The partial
    // rest is ignored.
    const int32_t whole = int32_t(got / length);
    if (whole <= 0)
        return;

    // A cached record that is modified or pinned keeps its own image, so neither an unwritten
    // change nor a record in use is replaced by what the file holds.
    auto merge = [&](int32_t number) {
        const uint8_t *image = readBuffer_.Data() + int64_t(number - first) * length;
        TRecord *r = cache_.Find(number);
        if (!r)
            TakeRecordFor(number)->LoadImage(image);
        else if (!r->Modified() && r->PinCount() == 0)
            r->LoadImage(image);
    };
    // The walk ends at n, so n is the most recently used afterwards.
    const int32_t last = first + whole - 1;
    if (forward) {
        for (int32_t number = last; number >= n; --number)
            merge(number);
    } else {
        for (int32_t number = first; number <= std::min(last, n); ++number)
            merge(number);
    }
}

// Returns true when something was written. The header is not part of it, so appended records also
// need WriteHeader for their new count.
bool TDataFile::WriteModifiedRecords()
{
    const uint32_t fieldCount = header_.FieldCount();
    const uint32_t length = header_.RecordLength();
    std::vector<TRecord *> dirty;
    cache_.CollectDirty(dirty);
    // Records inside a read in progress wait for the next write-back: the
    // read is about to merge its images with them.
    if (windowLength_ > 0)
        std::erase_if(dirty, [&](const TRecord *r) {
            // With a window of 400 bytes from offset 1000 and records of 100, those at 1000 to
            // 1300 wait and the one at 1400 is written.
            const int64_t offset = RecordFileOffset(fieldCount, length, r->RecordNumber());
            return offset >= windowStart_ && offset < windowStart_ + windowLength_;
        });
    if (dirty.empty())
        return false;
    WriteBackRuns(
        std::move(dirty), 1, length, writeBuffer_, [](const TRecord &r, uint8_t *out) { r.StoreImage(out); },
        [&](int64_t first, const uint8_t *run, size_t bytes) {
            TFileLockGuard guard(*this);
            Seek(RecordFileOffset(fieldCount, length, int32_t(first)), soFromBeginning);
            Write(run, int64_t(bytes));
            ++stats_.WritesDone;
        });
    return true;
}

void TDataFile::DropCachedRecords()
{
    // Modified records go as well, so a caller that wants them kept must write them back first.
    cache_.DropAll();
    // Whatever made the records stale made the file's read window stale too.
    DropReadWindow(*this);
}

void TDataFile::TrimRecordCache()
{
    // Takes back the growth that TakeRecordFor allowed while everything was pinned or waiting.
    const uint32_t c = CacheCapacityFor(header_.RecordLength());
    // From the highest number down; a record still pinned or not yet
    // written stays, so trimming never loses a change or a cursor's record.
    cache_.TrimHighest(c);
    cache_.SetCapacity(c);
}

void TDataFile::PrefetchRecord(int32_t n)
{
    // A cached record costs a wasted hint, less than looking it up.
    if (n < 1 || n >= header_.NextPhysicalRecord() || !FileObject())
        return;
    const uint32_t length = header_.RecordLength();
    FileObject()->Prefetch(RecordFileOffset(header_.FieldCount(), length, n), length);
}

// Reads from the file without looking in the cache, so a change not yet written back is not seen.
// Encrypted tables are refused because their bytes would come out enciphered.
bool TDataFile::PeekRecordBytes(int32_t n, uint32_t at, void *buffer, uint32_t count)
{
    const uint32_t length = header_.RecordLength();
    // Testing at against length first keeps length - at from wrapping. With a length of 100 and at
    // = 90, a count of 10 passes and 11 is refused.
    if (n < 1 || n >= header_.NextPhysicalRecord() || header_.Encrypted() || !FileObject() || at > length ||
        count > length - at)
        return false;
    return FileObject()->Peek(RecordFileOffset(header_.FieldCount(), length, n) + at, buffer, count);
}

void TDataFile::ReleaseRecord(TRecord *record)
{
    if (record)
        pool_.Release(record);
}

// Answers with the number for the next new record. A table that keeps insertion order does not
// reuse deleted records, so there it is always the end.
int32_t TDataFile::FirstFreeRecord() const
{
    const int32_t first = header_.FirstFreeRecord();
    if (first == 0 || (table_ && table_->KeepsInsertionOrder()))
        return header_.NextPhysicalRecord();
    return first;
}

TRecord *TDataFile::AllocateRecord(TCursorLink *cursor)
{
    const int32_t next = header_.NextPhysicalRecord();
    const int32_t n = FirstFreeRecord();
    // The chain comes from the file: its head must name an existing record.
    if (n != next && (n < 1 || n > next))
        RaiseTable(err::RecordsCorrupt);
    TRecord *r = GetRecord(cursor, n, TReadDirection::None, false, false);
    // The cursor has to restart; no record has been taken and the free chain has not been
    // advanced.
    if (!r)
        return nullptr;
    if (n != next && !r->IsDeleted()) {
        // Reusing a live record would overwrite it.
        ReleaseRecord(r);
        RaiseTable(err::RecordsCorrupt);
    }
    // Advances the chain: if the head is 7 and record 7 links to 3, record 7 is handed out and 3
    // becomes the head.
    header_.SetFirstFreeRecord(r->FreeLink());
    header_.SetModified(true);
    return r;
}

void TDataFile::FreeRecord(TRecord *record)
{
    record->SetDeleted();
    // Read before the header is changed, or the record would link to itself. With head 3, freeing
    // record 7 links 7 to 3 and makes 7 the head; with an empty chain the link is 0. The caller's
    // pin stays.
    const int32_t first = FirstFreeRecord();
    record->SetFreeLink(first == header_.NextPhysicalRecord() ? 0 : first);
    header_.SetFirstFreeRecord(record->RecordNumber());
    header_.SetModified(true);
}

} // namespace tabula
