/*
 * Keeps a table's index file in memory as a raw header image plus one write-back page cache per
 * index slot, all caches drawing page objects from a single pool. A page request is checked
 * against the end offset, answered from the slot's cache or read and decoded from disk, and handed
 * back pinned so that it is not reused while a caller holds it. New pages come from the slot's
 * free list or from the end of the file. Changes stay in memory until FlushPages writes the pages
 * and WriteHeader the header, two separate steps; closing drops what was not written.
 */
#include "index/IndexFile.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "errors/EngineError.h"
#include "os/AsciiCase.h"
#include "os/OsClock.h"
#include "storage/FieldValidation.h"
#include "storage/PhysicalFile.h"
#include "storage/TableCipher.h"

namespace tabula {

namespace {

// Bytes 129 to 254 count as letters, so names in a national code page are accepted; digits, blanks
// and underscores are refused as a first character.
bool IsNameStart(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254); }

} // namespace

TPagePin &TPagePin::operator=(TPagePin &&o) noexcept
{
    // Without this test a self-move would release the page and then copy back two null pointers.
    if (this != &o) {
        Release();
        file_ = o.file_;
        page_ = o.page_;
        o.file_ = nullptr;
        o.page_ = nullptr;
    }
    return *this;
}

void TPagePin::Release()
{
    // Clearing both members afterwards makes a second call do nothing, so an explicit Release
    // followed by the destructor unpins once.
    if (file_ && page_)
        file_->ReleasePage(page_);
    file_ = nullptr;
    page_ = nullptr;
}

TIndexFile::TIndexFile(TIndexTableLink *table)
    : table_(table), pool_([] { return std::make_unique<TPage>(); }), writeBuffer_(kFileBufferStep)
{
    slots_.reserve(kIndexSlots);
    for (int s = 0; s < kIndexSlots; ++s)
        slots_.emplace_back(pool_, size_t(kPageCacheCapacity));
}

TIndexFile::~TIndexFile() { Close(); }

std::string TIndexFile::TableName() const { return table_ ? table_->IndexTableName() : FileName(); }

void TIndexFile::Raise(uint16_t code) const { RaiseEngineError(code, TableName()); }

bool TIndexFile::Open()
{
    // A second Open does not read the header again, which would overwrite changes not yet written.
    if (IsOpen())
        return ForcedReadOnly();
    bool forced = TFileHandler::Open();
    try {
        ReadHeader();
        // Slots 1..30 are the only secondary slots; a larger count would make
        // the deleted-record index one of them.
        if (header_.SecondaryCount() > kMaxSecondaryIndexes)
            Raise(err::HeaderCorrupt);
        // An empty file ends at 4096, right behind the header; values such as 0 or 6000 are
        // refused here because later offset checks rely on this number.
        int32_t end = header_.EndOffset();
        if (end < kIndexBlockSize || end % kIndexBlockSize != 0)
            Raise(err::HeaderCorrupt);
    } catch (...) {
        TFileHandler::Close();
        throw;
    }
    // An earlier transaction may have raised the capacities, so each opening starts from the base
    // value.
    for (auto &s : slots_)
        s.SetCapacity(size_t(kPageCacheCapacity));
    return forced;
}

void TIndexFile::Close()
{
    for (int s = 0; s < kIndexSlots; ++s)
        DropSlot(s);
    TFileHandler::Close();
}

void TIndexFile::CreateFile()
{
    TFileHandler::CreateFile();
    for (int s = 0; s < kIndexSlots; ++s)
        DropSlot(s);
    // The new header is all zeros, so the primary key length is 0, which DefinePrimaryIndex takes
    // to mean that no primary index is defined yet.
    header_ = TIndexHeader();
    header_.SetVersion(kIndexFormatVersion);
    header_.SetEndOffset(kIndexBlockSize);
    TIndexDescriptor status;
    status.Name = kStatusIndexName;
    status.KeyLength = kStatusKeyLength;
    header_.SetDescriptor(kStatusIndexSlot, status);
    header_.SetModified(true);
}

void TIndexFile::ReadBlock(int64_t offset, uint8_t *block)
{
    // Seek and Read depend on the same file position, so the guard has to span both.
    TFileLockGuard guard(*this);
    Seek(offset, soFromBeginning);
    Read(block, kIndexBlockSize, false);
}

void TIndexFile::ReadHeader()
{
    ReadBlock(0, header_.Bytes());
    if (Encrypted())
        RecordCipherRun(header_.Bytes(), kIndexBlockSize);
    // WriteHeader copies the image while the modified mark is still set, so the mark comes back
    // from disk as 1. Left alone, it would make a header that was only read look changed.
    header_.SetModified(false);
}

bool TIndexFile::HeaderChanged()
{
    // The counter alone first: the cipher is a byte stream, so its first
    // bytes decipher on their own.
    uint8_t counter[4];
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Read(counter, sizeof counter, false);
    }
    if (Encrypted())
        RecordCipherRun(counter, sizeof counter);
    if (GetI32(counter) == header_.ChangeCounter())
        return false;
    // Reading into a second header keeps the current one whole if the read fails.
    TIndexHeader fresh;
    ReadBlock(0, fresh.Bytes());
    if (Encrypted())
        RecordCipherRun(fresh.Bytes(), kIndexBlockSize);
    if (fresh.ChangeCounter() == header_.ChangeCounter())
        return false;
    header_ = fresh;
    return true;
}

void TIndexFile::WriteHeader(bool force)
{
    if (!force && !header_.Modified())
        return;
    // The counter rises before the image is copied, so the block on disk carries the new value;
    // that difference is what HeaderChanged in another handle looks for.
    header_.BumpChangeCounter();
    writeBuffer_.Reserve(kIndexBlockSize);
    // Encryption works on this copy, since the header in memory has to stay readable.
    std::memcpy(writeBuffer_.Data(), header_.Bytes(), kIndexBlockSize);
    if (Encrypted())
        RecordCipherRun(writeBuffer_.Data(), kIndexBlockSize);
    {
        TFileLockGuard guard(*this);
        Seek(0, soFromBeginning);
        Write(writeBuffer_.Data(), kIndexBlockSize);
    }
    // The mark is cleared last, so a write that throws leaves the header still due to be written.
    header_.SetModified(false);
}

void TIndexFile::CheckIndexVersion() const
{
    if (header_.Version() != kIndexFormatVersion)
        Raise(err::WrongVersion);
}

TPageSettings TIndexFile::SlotSettings(uint8_t slot) const
{
    // Reads the raw descriptor bytes, as this runs for each page bound and a full decode would
    // build the name string too. A compression byte above 3 is taken as 0.
    const uint8_t *d = header_.Slot(slot);
    TPageSettings s;
    s.KeyLength = GetU16(d + 31);
    s.Slot = slot;
    s.Descending = d[33] != 0;
    s.Unique = d[35] != 0;
    s.Compression = d[36] <= 3 ? d[36] : 0;
    return s;
}

bool TIndexFile::ValidPageOffset(int64_t offset) const
{
    // With an end offset of 12288, 4096 and 8192 pass, while 0 (the header), 5000 and 12288 itself
    // do not.
    return offset >= kIndexBlockSize && offset % kIndexBlockSize == 0 && offset < header_.EndOffset();
}

TPage *TIndexFile::TakeFromPool()
{
    TPage *page = pool_.Take();
    page->Clear();
    return page;
}

TPage *TIndexFile::GetPageObject(uint8_t slot)
{
    TWriteBackCache<TPage> &cache = slots_[slot];
    if (!cache.Full())
        return TakeFromPool();
    TPage *victim = cache.FindReplaceable();
    // A flush turns modified pages into clean ones that can be reused. Inside a transaction that
    // is not allowed, so the capacity grows below instead, from 7 to 71, then 135.
    if (!victim && !InTransaction()) {
        FlushPages();
        victim = cache.FindReplaceable();
    }
    if (victim) {
        cache.Remove(victim);
        victim->Clear();
        return victim;
    }
    if (InTransaction()) {
        cache.SetCapacity(cache.Capacity() + size_t(kPageCacheGrowth));
        return TakeFromPool();
    }
    // Reached outside a transaction when even the flush left no page to reuse, for instance
    // because all of them are pinned.
    Raise(err::IndexCorrupt);
}

TPagePin TIndexFile::GetPage(TCursorLink *cursor, uint8_t slot, int32_t offset, bool allocating)
{
    if (slot >= kIndexSlots || offset <= 0 || offset % kIndexBlockSize != 0)
        Raise(err::IndexCorrupt);
    const int32_t end = header_.EndOffset();
    if (offset == end) {
        // Only allocation appends; a reference from the file to the end
        // offset names a page that was never written.
        if (!allocating)
            Raise(err::IndexCorrupt);
        // The last page that can be appended starts at 1999998976; after it the end offset is
        // 2000003072, which is past the limit.
        if (end >= kMaxIndexFileOffset)
            Raise(err::TableFull);
        TPage *raw = GetPageObject(slot);
        raw->Bind(offset, SlotSettings(slot));
        // The page has no block on disk yet, so it must count as modified or it could be reused
        // before it was ever written.
        raw->SetModified(true);
        slots_[slot].Insert(raw);
        raw->Pin();
        // The end offset moves only after a page object was obtained, so a failure in
        // GetPageObject leaves the file size as it was.
        header_.SetEndOffset(end + kIndexBlockSize);
        header_.SetModified(true);
        return TPagePin(this, raw);
    }
    if (offset > end)
        Raise(err::IndexCorrupt);
    if (TPage *cached = slots_[slot].Use(offset)) {
        // A page being allocated must be marked free or hold no entries; otherwise the free list
        // leads to a page still in use.
        if (allocating && !cached->Free() && cached->Count() != 0)
            Raise(err::IndexCorrupt);
        cached->Pin();
        return TPagePin(this, cached);
    }
    // Only a read from disk asks whether the table changed; a cached page is returned without the
    // question. The empty pin tells the caller to start over.
    if (cursor != nullptr && !Strict() && cursor->CheckTableChanged())
        return {};
    uint8_t block[kIndexBlockSize];
    // The block is read before a page object is taken, so a failed read neither evicts a page nor
    // leaves an object without an owner.
    ReadBlock(offset, block);
    TPage *raw = GetPageObject(slot);
    raw->Bind(offset, SlotSettings(slot));
    if (!raw->DecodePage(block, allocating, Encrypted())) {
        // The page is not in any cache yet, so it has to go back to the pool by hand before the
        // error is raised.
        raw->Clear();
        pool_.Give(raw);
        Raise(err::IndexCorrupt);
    }
    slots_[slot].Insert(raw);
    raw->Pin();
    return TPagePin(this, raw);
}

TPagePin TIndexFile::GetRootPage(TCursorLink *cursor, uint8_t slot, bool searchPosition, bool &restart)
{
    // An empty pin has two meanings: with restart false the index is empty, with restart true the
    // table changed while the root was being fetched.
    restart = false;
    int32_t root = header_.Root(slot);
    if (root == 0)
        return {};
    if (!ValidPageOffset(root))
        Raise(err::IndexCorrupt);
    TPagePin pin = GetPage(cursor, slot, root);
    if (!pin) {
        restart = true;
        return {};
    }
    if (!pin->IsRoot())
        Raise(err::IndexCorrupt);
    pin->SetParentOffset(0);
    (searchPosition ? pin->SearchPosition : pin->Position) = 1;
    return pin;
}

TPagePin TIndexFile::AllocatePage(uint8_t slot)
{
    int32_t head = header_.FreeHead(slot);
    int32_t offset = head != 0 ? head : header_.EndOffset();
    if (head != 0 && !ValidPageOffset(head))
        Raise(err::IndexCorrupt);
    // The null cursor turns off the change check, so this call returns a pinned page or throws,
    // never an empty pin.
    TPagePin pin = GetPage(nullptr, slot, offset, true);
    // The link must be read before Clear below wipes it. If the head is 8192 and its next page is
    // 20480, the caller gets 8192 and 20480 becomes the head.
    int32_t next = head != 0 ? pin->NextPage() : 0;
    // A page linked to itself would be handed out again and again, so it is refused like an
    // invalid offset.
    if (next != 0 && (!ValidPageOffset(next) || next == offset))
        Raise(err::IndexCorrupt);
    if (head != 0) {
        header_.SetFreeHead(slot, next);
        header_.SetModified(true);
    }
    pin->Bind(offset, SlotSettings(slot));
    pin->Clear();
    pin->SetType(ptRootInterior);
    pin->SetModified(true);
    slots_[slot].MoveToHead(pin.get());
    return pin;
}

void TIndexFile::FreePage(uint8_t slot, TPage &page)
{
    // The old head is stored in the page before the header is pointed at the page; in the other
    // order the page would link to itself. Freed pages are reused last in, first out, and the file
    // does not shrink.
    page.SetNextPage(header_.FreeHead(slot));
    page.SetPrevPage(0);
    page.SetFree(true);
    page.SetModified(true);
    header_.SetFreeHead(slot, page.Offset());
    header_.SetModified(true);
}

void TIndexFile::SetRoot(uint8_t slot, int32_t offset)
{
    // An unchanged root does not mark the header, since each header write raises the change
    // counter and makes other handles throw away their cached pages.
    if (header_.Root(slot) != offset) {
        header_.SetRoot(slot, offset);
        header_.SetModified(true);
    }
}

bool TIndexFile::FlushPages()
{
    // Pages of all slots in use are gathered into one list, so neighbours in the file that belong
    // to different indexes can share a write.
    std::vector<TPage *> dirty;
    for (int s = 0; s < kIndexSlots; ++s)
        if (SlotInUse(s))
            slots_[size_t(s)].CollectDirty(dirty);
    if (dirty.empty())
        return false;
    const bool encrypted = Encrypted();
    WriteBackRuns(
        std::move(dirty), kIndexBlockSize, size_t(kIndexBlockSize), writeBuffer_,
        [&](TPage &page, uint8_t *out) {
            if (!page.EncodePage(out, encrypted))
                Raise(err::IndexCorrupt);
        },
        [&](int64_t first, const uint8_t *run, size_t bytes) {
            TFileLockGuard guard(*this);
            Seek(first, soFromBeginning);
            Write(run, int64_t(bytes));
        });
    return true;
}

void TIndexFile::DropSlot(int slot) { slots_[size_t(slot)].DropAll(); }

void TIndexFile::DiscardPages(bool withStatusIndex)
{
    // Every slot, not only those the header now lists: after another process
    // deleted an index, the pages cached for its old slot must go too.
    for (int s = 0; s < kIndexSlots; ++s)
        if (s != kStatusIndexSlot || withStatusIndex)
            DropSlot(s);
    // Whatever made the pages stale made the file's read window stale too.
    DropReadWindow(*this);
}

void TIndexFile::TrimPageCache(bool withStatusIndex)
{
    for (int s = 0; s < kIndexSlots; ++s) {
        // Covers slots 0 to n; the deleted-record index is trimmed only when asked for.
        if (!(s <= header_.SecondaryCount() || (withStatusIndex && s == kStatusIndexSlot)))
            continue;
        // Trimming follows a flush; a page still modified or pinned (a
        // caller skipped the flush) is kept rather than losing its changes.
        slots_[size_t(s)].TrimAboveLowest(size_t(kPageCacheCapacity));
        slots_[size_t(s)].SetCapacity(size_t(kPageCacheCapacity));
    }
}

void TIndexFile::EmptyIndexFile()
{
    // Cached pages name offsets that no longer exist once the file is cut.
    DiscardPages(true);
    {
        TFileLockGuard guard(*this);
        Seek(kIndexBlockSize, soFromBeginning);
        // Writing zero bytes at offset 4096 cuts the file there, leaving just the header block.
        Write(nullptr, 0);
    }
    header_.SetVersion(kIndexFormatVersion);
    header_.SetEndOffset(kIndexBlockSize);
    header_.SetRecordCount(0);
    for (int s = 0; s < kIndexSlots; ++s) {
        if (!SlotInUse(s))
            continue;
        // Both offsets name pages that were cut off. Names, key lengths and fields stay, so the
        // indexes remain defined but empty.
        header_.SetRoot(s, 0);
        header_.SetFreeHead(s, 0);
    }
    header_.SetModified(true);
}

void TIndexFile::SetRecordCount(int32_t count)
{
    if (header_.RecordCount() != count) {
        header_.SetRecordCount(count);
        header_.SetModified(true);
    }
}

namespace {

TIndexDescriptor DescriptorOf(const TIndexDefinition &def, uint8_t fieldCount)
{
    TIndexDescriptor d;
    d.Name = def.Name;
    d.KeyLength = def.KeyLength;
    d.Descending = def.Descending;
    d.CaseInsensitive = def.CaseInsensitive;
    d.Unique = def.Unique;
    d.Compression = def.Compression;
    d.FieldCount = fieldCount;
    for (size_t k = 0; k < fieldCount; ++k) {
        d.FieldNumbers[k] = def.FieldNumbers[k];
        // The list of descending flags may be shorter than the field list; fields without a flag
        // are ascending.
        d.FieldDescending[k] = k < def.FieldDescending.size() && def.FieldDescending[k];
    }
    return d;
}

uint8_t CheckIndexFields(const TIndexDefinition &def, std::span<const TFieldDef> tableFields, const TIndexFile &file)
{
    size_t count = 0;
    // The first zero ends the list, so 3, 1, 0, 5 gives two key fields.
    while (count < def.FieldNumbers.size() && def.FieldNumbers[count] != 0)
        ++count;
    if (count > size_t(kMaxKeyFields))
        RaiseEngineError(err::IndexLimits, file.TableName(), {}, {}, def.Name);
    for (size_t k = 0; k < count; ++k) {
        uint16_t number = def.FieldNumbers[k];
        // Field numbers start at 1 and the loop above excludes 0, so with four fields 4 reads the
        // last element and 5 is refused.
        if (number > tableFields.size())
            RaiseEngineError(err::InvalidIndexField, file.TableName(), {}, {}, def.Name);
        if (tableFields[number - 1].IsBlob())
            RaiseEngineError(err::InvalidIndexFieldType, file.TableName(), {}, {}, def.Name);
    }
    return uint8_t(count);
}

} // namespace

void TIndexFile::DefinePrimaryIndex(const TIndexDefinition &def, std::span<const TFieldDef> tableFields)
{
    if (header_.KeyLength(0) != 0)
        Raise(err::PrimaryIndexExists);
    uint8_t count = CheckIndexFields(def, tableFields, *this);
    if (count == 0) {
        header_.ClearSlot(0);
        header_.SetNoPrimaryIndex(true);
    } else {
        TIndexDescriptor d = DescriptorOf(def, count);
        // The primary index is stored without a name and as unique, whatever the definition says.
        d.Name.clear();
        d.Unique = true;
        header_.SetDescriptor(0, d);
        header_.SetNoPrimaryIndex(false);
    }
    header_.SetModified(true);
}

void TIndexFile::CheckIndexName(const std::string &name, int ignoreSlot) const
{
    std::string trimmed = TrimBlanks(name);
    if (trimmed.empty())
        RaiseEngineError(err::IndexNameMissing, TableName(), {}, {}, name);
    if (!IsNameStart(uint8_t(trimmed[0])))
        RaiseEngineError(err::InvalidIndexName, TableName(), {}, {}, name);
    // Names are compared without case and outer blanks. A rename passes its own slot to ignore, so
    // an index may keep its name; -1 matches no slot.
    for (int s = 1; s <= header_.SecondaryCount(); ++s)
        if (s != ignoreSlot && os::SameNameNoCase(TrimBlanks(header_.Descriptor(s).Name), trimmed))
            RaiseEngineError(err::IndexExists, TableName(), {}, {}, name);
}

uint8_t TIndexFile::AddSecondaryIndex(const TIndexDefinition &def, std::span<const TFieldDef> tableFields)
{
    if (header_.SecondaryCount() >= kMaxSecondaryIndexes)
        RaiseEngineError(err::IndexLimits, TableName(), {}, {}, def.Name);
    // Both checks come before the header is touched, so a refused definition leaves it unchanged.
    uint8_t count = CheckIndexFields(def, tableFields, *this);
    CheckIndexName(def.Name, -1);
    uint8_t slot = uint8_t(header_.SecondaryCount() + 1);
    TIndexDescriptor d = DescriptorOf(def, count);
    d.Root = 0;
    // A deleted index may have left its free pages to this slot.
    d.FreeHead = header_.FreeHead(slot);
    // SetDescriptor zeroes the whole slot first, which is why the inherited free head had to be
    // fetched before this call.
    header_.SetDescriptor(slot, d);
    header_.SetSecondaryCount(slot);
    // Pages still cached for the slot are the inherited free pages, perhaps
    // not yet written; they stay, bound to the new index.
    slots_[slot].ForEach([&](TPage *p) { p->Bind(p->Offset(), SlotSettings(slot)); });
    header_.SetModified(true);
    return slot;
}

void TIndexFile::DeleteIndex(uint8_t slot)
{
    if (slot == 0) {
        header_.SetNoPrimaryIndex(true);
        header_.SetModified(true);
        return;
    }
    int n = header_.SecondaryCount();
    if (slot > n)
        Raise(err::IndexCorrupt);
    // The removed descriptor moves behind the others instead of being erased, so that its free
    // list survives for AddSecondaryIndex. Deleting slot 2 of 4 moves 3 to 2 and 4 to 3, puts the
    // old 2 in slot 4 and leaves a count of 3. Slot numbers above the deleted one held by callers
    // are then off by one.
    uint8_t removed[kDescriptorSize];
    std::memcpy(removed, header_.Slot(slot), kDescriptorSize);
    TWriteBackCache<TPage> removedCache = std::move(slots_[slot]);
    for (int s = slot; s < n; ++s) {
        std::memcpy(header_.Slot(s), header_.Slot(s + 1), kDescriptorSize);
        slots_[size_t(s)] = std::move(slots_[size_t(s) + 1]);
    }
    std::memcpy(header_.Slot(n), removed, kDescriptorSize);
    slots_[size_t(n)] = std::move(removedCache);
    // Cached pages follow their descriptors to their new slot numbers.
    for (int s = slot; s <= n; ++s)
        slots_[size_t(s)].ForEach([&](TPage *p) { p->Bind(p->Offset(), SlotSettings(uint8_t(s))); });
    header_.SetSecondaryCount(uint8_t(n - 1));
    header_.SetModified(true);
}

void TIndexFile::ReplaceIndexNameAndFields(uint8_t slot, const std::string &name,
                                           std::span<const uint16_t> fieldNumbers)
{
    // Starting from the stored descriptor keeps the key length, field count, flags, root and free
    // list.
    TIndexDescriptor d = header_.Descriptor(slot);
    if (slot != 0 && slot != kStatusIndexSlot)
        CheckIndexName(name, slot);
    d.Name = slot == 0 ? std::string() : name;
    d.FieldNumbers.fill(0);
    for (size_t k = 0; k < fieldNumbers.size() && k < size_t(kMaxKeyFields); ++k)
        d.FieldNumbers[k] = fieldNumbers[k];
    header_.SetDescriptor(slot, d);
    header_.SetModified(true);
}

std::vector<int32_t> TIndexFile::CachedOffsets(uint8_t slot) const
{
    std::vector<int32_t> out;
    for (const TPage *p : slots_[slot].InKeyOrder())
        out.push_back(p->Offset());
    return out;
}

bool TIndexFile::LockWrite()
{
    // Gives up after kLockTries attempts and reports false instead of raising an error, so the
    // caller must check the result.
    for (int i = 0; i < kLockTries; ++i) {
        if (i > 0)
            os::Sleep(3);
        if (LockRegion(kWriteLockOffset, kWriteLockLength))
            return true;
    }
    return false;
}

bool TIndexFile::UnlockWrite() { return UnlockRegion(kWriteLockOffset, kWriteLockLength); }

bool TIndexFile::LockRead(int32_t &slot)
{
    static thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_int_distribution<int32_t> pick(1, 65534);
    for (int i = 0; i < kLockTries; ++i) {
        if (i > 0)
            os::Sleep(3);
        // Each reader locks one random byte, and a new one is drawn for each try, so readers
        // rarely collide. Values 1 to 65534 map to 0x7FFFFFFE down to 0x7FFF0001, all inside the
        // range LockWrite takes, so one reader keeps writers out. The caller must keep the value
        // for UnlockRead.
        const int32_t s = pick(random);
        if (LockRegion(kReadLockTop - s, 1)) {
            slot = s;
            return true;
        }
    }
    return false;
}

bool TIndexFile::UnlockRead(int32_t slot) { return UnlockRegion(kReadLockTop - slot, 1); }

} // namespace tabula
