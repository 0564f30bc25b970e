// Steps with change detection, Reset and the bitmaps, and every move of the
// cursor: First, Last, Next, Prior, by ordinal and by bookmark.

#include <algorithm>
#include <cstring>

#include "engine/CursorInternal.h"
#include "engine/DataCursor.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "storage/Record.h"

namespace tabula {

// --- steps ---------------------------------------------------------------------------

void TDataCursor::BeginStep(bool alwaysLock, bool readOnly)
{
    stepReset_ = false;
    stepHeldRead_ = table_->ReadLockHeld();
    stepCheckedEpoch_ = 0;
    stepMarkMissing_ = false;
    // Nobody else can change an exclusive or read-only table: no step of
    // such a cursor ever goes back to where it began.
    if (exclusive_ || filesReadOnly_)
        return;
    if (readOnly && readBatchDepth_ > 0) {
        // The mark of where the step began is taken only when it is used:
        // here, before anything moved, for a change found now; and for the
        // fetches of a step holding no lock. One that holds the lock and
        // writes nothing never lets go of it, so its fetches never ask.
        bool changed = table_->RenewReadLock();
        if (!changed)
            changed = CountersDiffer();
        if (changed) {
            FillMark(stepMark_);
            ResyncTo(stepMark_);
            stepReset_ = true;
        }
        NoteChecked();
        if (!changed && stepCheckedEpoch_ == 0)
            FillMark(stepMark_);
        stepMarkMissing_ = !changed && stepCheckedEpoch_ != 0;
        return;
    }
    FillMark(stepMark_);
    bool changed = false;
    if (readBatchDepth_ > 0)
        changed = table_->RenewReadLock();
    else if (alwaysLock || Session().StrictChangeDetection())
        changed = table_->BeginRead();
    if (!changed)
        changed = CountersDiffer();
    if (changed) {
        ResyncTo(stepMark_);
        stepReset_ = true;
    }
    NoteChecked();
}

void TDataCursor::NoteChecked() { stepCheckedEpoch_ = table_->ReadLockHeld() ? table_->ReadLockEpoch() : 0; }

void TDataCursor::EndStep()
{
    // Whatever took the read lock during the step (the step itself, a cache
    // miss, the record lock of an edit) gives it back here: a reader slot
    // left behind keeps every other process's writer out.
    if (!table_ || stepHeldRead_ || readBatchDepth_ > 0 || !table_->ReadLockHeld())
        return;
    try {
        table_->EndStepRead();
    } catch (...) {
        // A reader slot that cannot be given back goes with the file handle.
    }
}

void TDataCursor::BeginReadBatch()
{
    CheckOpen();
    if (readBatchDepth_++ == 0)
        batchFoundRead_ = table_->ReadLockHeld();
}

void TDataCursor::EndReadBatch()
{
    if (readBatchDepth_ == 0 || --readBatchDepth_ > 0 || !table_ || stepDepth_ > 0)
        return;
    if (batchFoundRead_ || !table_->ReadLockHeld())
        return;
    try {
        table_->EndStepRead();
    } catch (...) {
    }
}

void TDataCursor::BeginWriteBatch()
{
    CheckOpen();
    ++writeBatchDepth_;
    table_->BeginWriteBatch();
}

void TDataCursor::EndWriteBatch()
{
    if (writeBatchDepth_ == 0 || !table_)
        return;
    --writeBatchDepth_;
    table_->EndWriteBatch();
    // The flush moved the counters this cursor saw.
    if (open_)
        SaveCounters();
}

void TDataCursor::EndWriteBatches()
{
    while (writeBatchDepth_ > 0)
        EndWriteBatch();
}

void TDataCursor::EndReadBatches()
{
    if (readBatchDepth_ == 0)
        return;
    readBatchDepth_ = 1;
    EndReadBatch();
}

bool TDataCursor::CountersDiffer() const
{
    if (table_->DataFile().Header().ChangeCounter() != savedDataCounter_ ||
        table_->IndexFile().Header().ChangeCounter() != savedIndexCounter_)
        return true;
    return table_->HasBlobFields() && table_->BlobFile().IsOpen() &&
           table_->BlobFile().Header().ChangeCounter() != savedBlobCounter_;
}

void TDataCursor::SaveCounters()
{
    savedDataCounter_ = table_->DataFile().Header().ChangeCounter();
    savedIndexCounter_ = table_->IndexFile().Header().ChangeCounter();
    savedBlobCounter_ =
        table_->HasBlobFields() && table_->BlobFile().IsOpen() ? table_->BlobFile().Header().ChangeCounter() : 0;
}

void TDataCursor::ResyncTo(const TMark &mark)
{
    // Page and record fetches made while getting back must not report the
    // same change again.
    TFlagScope guard(inCheck_);
    siblingAhead_ = {};
    SaveCounters();
    Reset();
    GotoMark(mark);
}

bool TDataCursor::CheckTableChanged()
{
    // stepMark_ is set only for the cursors that get past this test.
    if (!open_ || stepDepth_ == 0 || inCheck_ || resetting_ || exclusive_ || filesReadOnly_ || table_->WriteLockHeld())
        return false;
    // Checked in this step under a read lock held since: no other process
    // can have written, and a step that reads does not write itself.
    if (stepCheckedEpoch_ != 0 && table_->ReadLockHeld() && table_->ReadLockEpoch() == stepCheckedEpoch_)
        return false;
    // A step that only reads lost the lock it held: no way back to its start.
    if (stepMarkMissing_)
        Raise(err::RecordChanged);
    bool changed;
    {
        TFlagScope guard(inCheck_);
        changed = table_->BeginRead();
    }
    if (!changed)
        changed = CountersDiffer();
    if (changed)
        ResyncTo(stepMark_);
    NoteChecked();
    return changed;
}

uint32_t TDataCursor::ReadAheadEstimate(TReadDirection direction)
{
    if (!open_ || direction == TReadDirection::None)
        return 1;
    const uint32_t limit = std::max<uint32_t>(1, table_->DataFile().ReadAheadCount());
    const int step = direction == TReadDirection::Forward ? 1 : -1;
    uint32_t n = 1;
    if (RecordNumberOrder()) {
        const int32_t last = table_->DataFile().PhysicalRecordCount();
        for (int32_t r = readingRecord_ + step; n < limit && r >= 1 && r <= last && Selected(r); r += step)
            ++n;
        return n;
    }
    if (!pos_.OnKey() || pos_.RecordNumber() != readingRecord_)
        return 1;
    const TPage &leaf = pos_.Image;
    for (int i = leaf.Position; n < limit; i += step) {
        const int j = i + step;
        if (j < 1 || j > leaf.Count() || leaf.Ref(j) != leaf.Ref(i) + step)
            break;
        ++n;
    }
    return n;
}

// --- Reset and the bitmaps ---------------------------------------------------------------

void TDataCursor::Reset()
{
    TFlagScope guard(resetting_);
    ComputeRangeOrdinals();
    if (bitmapMode_)
        BuildBitmaps();
    else
        selectedCount_ = 0;
}

TIndexSearch TDataCursor::Search(bool selecting)
{
    TIndexSearch search(table_->IndexFile(), *activeKey_, this);
    search.RepeatOnRestart = false;
    if (selecting) {
        if (rangeActive_)
            search.Range = {true, rangeStart_.data(), rangeEnd_.data()};
        if (bitmapMode_)
            search.Selected = [this](int32_t record) { return result_.Test(record); };
    }
    return search;
}

int32_t TDataCursor::SelectedCount() const
{
    if (bitmapMode_)
        return selectedCount_;
    if (rangeActive_)
        return rangeFirst_ <= 0 || rangeLast_ <= 0 ? 0 : std::max(0, rangeLast_ - rangeFirst_ + 1);
    return table_->IndexFile().RecordCount();
}

void TDataCursor::ComputeRangeOrdinals()
{
    if (!rangeActive_ || RecordNumberOrder()) {
        rangeFirst_ = 1;
        rangeLast_ = table_->IndexFile().RecordCount();
        return;
    }
    if (activeKey_->CompareKeys(rangeStart_.data(), rangeEnd_.data()) > 0) {
        rangeFirst_ = rangeLast_ = 0;
        return;
    }
    TIndexSearch search = Search(false);
    rangeFirst_ = search.OrdinalOfFirstNotBelow(rangeStart_.data());
    rangeLast_ = search.OrdinalOfLastNotAbove(rangeEnd_.data());
    if (rangeFirst_ == 0)
        rangeLast_ = 0;
}

void TDataCursor::BuildBitmaps()
{
    const int32_t records = table_->DataFile().PhysicalRecordCount();
    live_.ClearAll();
    live_.Reserve(records + 1);
    for (int32_t r = 1; r <= records; ++r)
        live_.Set(r);
    {
        // Deleted records are the keys with status 1 in "Sys Deleted".
        TIndexSearch status(table_->IndexFile(), *keyDefs_[kStatusIndexSlot], this);
        status.RepeatOnRestart = false;
        const uint8_t low[kStatusKeyLength] = {kRecordDeleted, 0, 0, 0, 0};
        const uint8_t high[kStatusKeyLength] = {kRecordDeleted, 255, 255, 255, 255};
        status.Range = {true, low, high};
        TIndexPosition p;
        for (bool on = status.SeekFirst(p); on; on = status.StepSelected(p, true) == TLeafMove::Moved)
            live_.Clear(p.RecordNumber());
    }

    const bool useRange = rangeActive_ && !RecordNumberOrder();
    range_.ClearAll();
    if (useRange && rangeFirst_ > 0) {
        range_.Reserve(records + 1);
        TIndexSearch search = Search(false);
        search.Range = {true, rangeStart_.data(), rangeEnd_.data()};
        TIndexPosition p;
        for (bool on = search.SeekFirst(p); on; on = search.StepSelected(p, true) == TLeafMove::Moved) {
            // A damaged key's record number must not size the bitmap.
            if (p.RecordNumber() >= 1 && p.RecordNumber() <= records)
                range_.Set(p.RecordNumber());
        }
    }

    for (auto &f : filters_)
        if (f->active_)
            EvaluateFilter(*f);

    result_.ClearAll();
    result_.Reserve(records + 1);
    for (int32_t r = live_.NextSet(1); r != 0; r = live_.NextSet(r + 1)) {
        if (useRange && !range_.Test(r))
            continue;
        bool keep = true;
        for (const auto &f : filters_)
            if (f->active_ && !f->bits_.Test(r)) {
                keep = false;
                break;
            }
        if (keep)
            result_.Set(r);
    }
    selectedCount_ = result_.Count();
}

void TDataCursor::EvaluateFilter(TFilter &filter)
{
    filter.bits_.ClearAll();
    const bool useRange = rangeActive_ && !RecordNumberOrder();
    TDataFile &dat = table_->DataFile();
    for (int32_t r = live_.NextSet(1); r != 0; r = live_.NextSet(r + 1)) {
        if (useRange && !range_.Test(r))
            continue;
        readingRecord_ = r;
        TRecordPin pin(dat.GetRecord(this, r, TReadDirection::Forward, true, false));
        if (!pin)
            Raise(err::RecordsCorrupt);
        ++recordReads_;
        if (filter.condition_(std::span<const uint8_t>(pin->Image(), pin->ImageLength())))
            filter.bits_.Set(r);
    }
}

// --- positions -------------------------------------------------------------------------

bool TDataCursor::KeyInRange(const uint8_t *key) const
{
    return activeKey_->CompareKeys(key, rangeStart_.data()) >= 0 && activeKey_->CompareKeys(key, rangeEnd_.data()) <= 0;
}

bool TDataCursor::StepSelected(TIndexPosition &pos, bool forward)
{
    return Search().StepSelected(pos, forward) == TLeafMove::Moved;
}

bool TDataCursor::SeekNearest(const uint8_t *key, TIndexPosition &pos, bool &equal)
{
    // Past the last selected key the search stands on it at EOF; the cursor
    // takes that key, so that a nearest search beyond every key lands on the
    // last record.
    equal = Search().SeekKey(key, true, pos, SelectedCount());
    return !pos.Bof;
}

bool TDataCursor::SeekExact(const uint8_t *key, TIndexPosition &pos)
{
    return Search().SeekKey(key, false, pos, SelectedCount());
}

void TDataCursor::Adopt(TIndexPosition &&pos)
{
    static_cast<TIndexPosition &>(pos_) = std::move(pos);
    pos_.Bof = pos_.Eof = false;
    ordinal_ = pos_.Ordinal;
    physical_ = pos_.RecordNumber();
    bof_ = eof_ = false;
}

void TDataCursor::AdoptInPlace()
{
    pos_.Bof = pos_.Eof = false;
    ordinal_ = pos_.Ordinal;
    physical_ = pos_.RecordNumber();
    bof_ = eof_ = false;
}

namespace {
// How far ahead of a walk in index order it asks the memory for what it will
// read: a record's bytes this many keys ahead, so that they are in when the
// walk peeks at them to ask for its BLOBs' first blocks this many keys ahead,
// which are in by the time the walk reads them.
constexpr int kRecordAhead = 12;
constexpr int kBlobAhead = 6;
} // namespace

void TDataCursor::PrefetchAhead(bool forward)
{
    if (!pos_.OnKey())
        return;
    const TPage &leaf = pos_.Image;
    const int step = forward ? 1 : -1;
    // The record number `ahead` keys on, 0 when there is none to ask for.
    auto at = [&](int ahead) -> int32_t {
        const int i = leaf.Position + step * ahead;
        if (i >= 1 && i <= leaf.Count())
            return leaf.Ref(i);
        const int into = forward ? i - leaf.Count() : 1 - i;
        if (!SiblingAhead(leaf, forward) || into > siblingAhead_.Count)
            return 0;
        return siblingAhead_.Refs[size_t(into - 1)];
    };
    TDataFile &dat = table_->DataFile();
    if (const int32_t r = at(kRecordAhead))
        dat.PrefetchRecord(r);
    if (!table_->HasBlobFields() || !table_->BlobFile().IsOpen())
        return;
    const int32_t record = at(kBlobAhead);
    if (record == 0)
        return;
    for (const TFieldDef &f : fields_) {
        if (!f.IsBlob())
            continue;
        uint8_t slot[4];
        if (!dat.PeekRecordBytes(record, uint32_t(f.ValueOffset() + kBlobSlotOffsetPart), slot, 4))
            return;
        if (const int32_t first = GetI32(slot); first > 0)
            table_->BlobFile().PrefetchBlock(first);
    }
}

bool TDataCursor::SiblingAhead(const TPage &leaf, bool forward)
{
    TSiblingAhead &s = siblingAhead_;
    static_assert(kRecordAhead <= int(std::tuple_size_v<decltype(s.Refs)>) && kBlobAhead <= kRecordAhead);
    if (s.From == leaf.Offset() && s.Forward == forward && s.From != 0)
        return true;
    // Near the end of its leaf the walk looks into the next one: with some
    // forty keys a leaf, stopping there would leave a fifth of the records
    // unasked for. The page comes through the index's cache without asking
    // the cursor about changes, which only a table nobody else can change
    // may do (or one whose reader slots this step holds, its change check
    // done); it is the page the step onto it takes from the cache next. Its
    // nearest record numbers are kept for the steps up to the leaf's end:
    // they only steer hints, so a change meanwhile costs a wasted hint.
    const int32_t offset = forward ? leaf.NextPage() : leaf.PrevPage();
    if (offset == 0 || !(exclusive_ || filesReadOnly_ || table_->ReadLockHeld()) ||
        !table_->IndexFile().ValidPageOffset(offset))
        return false;
    TPagePin sibling;
    try {
        sibling = table_->IndexFile().GetPage(nullptr, activeKey_->Slot, offset);
    } catch (const ETabulaEngineError &) {
        // A damaged page is the step's to report, if it gets there.
        return false;
    }
    if (!sibling || !sibling->IsLeaf())
        return false;
    const int count = sibling->Count();
    s.Count = std::min<int>(count, int(s.Refs.size()));
    for (int k = 1; k <= s.Count; ++k)
        s.Refs[size_t(k - 1)] = sibling->Ref(forward ? k : count + 1 - k);
    s.From = leaf.Offset();
    s.Forward = forward;
    return true;
}

bool TDataCursor::StepsInsideLeaf(bool forward) const
{
    // With a bitmap the step may skip past the leaf's last key.
    if (bitmapMode_ || !pos_.OnKey())
        return false;
    const int next = pos_.Image.Position + (forward ? 1 : -1);
    return next >= 1 && next <= pos_.Image.Count();
}

void TDataCursor::AdoptRecord(int32_t record, int32_t rank)
{
    physical_ = record;
    ordinal_ = rank;
    bof_ = eof_ = false;
}

int32_t TDataCursor::NextSelectedRecord(int32_t after) const { return result_.NextSet(std::max(after, 0) + 1); }

int32_t TDataCursor::PriorSelectedRecord(int32_t before) const { return result_.PrevSet(before - 1); }

int32_t TDataCursor::RankOf(int32_t record) const { return result_.Rank(record); }

bool TDataCursor::HasSelected()
{
    if (bitmapMode_)
        return selectedCount_ > 0;
    if (rangeActive_)
        return rangeFirst_ > 0 && rangeLast_ >= rangeFirst_;
    return table_->IndexFile().RecordCount() > 0;
}

void TDataCursor::SetEmpty()
{
    bof_ = eof_ = true;
    pos_.SetEmpty();
    ordinal_ = 0;
    physical_ = 0;
}

void TDataCursor::SetBof()
{
    const bool any = HasSelected();
    SetEmpty();
    eof_ = !any;
}

void TDataCursor::SetEof()
{
    const bool any = HasSelected();
    SetEmpty();
    bof_ = !any;
}

TDataCursor::TMark TDataCursor::MarkOn(int32_t record, const uint8_t *image) const
{
    TMark m;
    m.State = TMark::On;
    m.Slot = indexNumber_;
    m.Record = record;
    m.Key = KeyOf(image);
    return m;
}

TDataCursor::TMark TDataCursor::CurrentMark() const
{
    TMark m;
    FillMark(m);
    return m;
}

void TDataCursor::FillMark(TMark &m) const
{
    m.Slot = indexNumber_;
    m.Record = 0;
    m.Key.clear();
    if (bof_ && eof_) {
        m.State = TMark::Empty;
    } else if (bof_) {
        m.State = TMark::AtBof;
    } else if (eof_) {
        m.State = TMark::AtEof;
    } else {
        m.State = TMark::On;
        m.Record = physical_;
        if (!RecordNumberOrder()) {
            if (pos_.OnKey())
                m.Key.assign(pos_.Key(), pos_.Key() + activeKey_->KeyLength);
            else
                m.Key = KeyOf(image_.data());
        }
    }
}

void TDataCursor::GotoMark(const TMark &mark)
{
    switch (mark.State) {
    case TMark::Empty:
    case TMark::AtBof:
        SetBof();
        return;
    case TMark::AtEof:
        SetEof();
        return;
    case TMark::On:
        break;
    }
    if (RecordNumberOrder()) {
        int32_t r = NextSelectedRecord(mark.Record - 1);
        if (r == 0)
            r = PriorSelectedRecord(mark.Record);
        if (r == 0) {
            SetEmpty();
            return;
        }
        AdoptRecord(r, RankOf(r));
        return;
    }
    if (mark.Slot != indexNumber_ || mark.Key.size() < activeKey_->KeyLength) {
        SetBof();
        return;
    }
    TIndexPosition p;
    bool equal = false;
    if (SeekNearest(mark.Key.data(), p, equal))
        Adopt(std::move(p));
    else
        SetEmpty();
}

// --- reading -----------------------------------------------------------------------------

void TDataCursor::ReadImage(int32_t record, TReadDirection direction)
{
    TDataFile &dat = table_->DataFile();
    // A key naming a record the data file does not have is a damaged index;
    // asking the data file for the next number would append one.
    if (record < 1 || record > dat.PhysicalRecordCount())
        Raise(err::IndexCorrupt);
    readingRecord_ = record;
    if (image_.size() == dat.RecordLength()) {
        switch (dat.ReadRecordImage(this, record, image_.data())) {
        case TDirectRead::Done:
            ++recordReads_;
            imageRecord_ = record;
            return;
        case TDirectRead::Restart:
            throw TSearchRestart{};
        case TDirectRead::Unavailable:
            break;
        }
    }
    TRecordPin pin(dat.GetRecord(this, record, direction, direction != TReadDirection::None, true));
    if (!pin)
        throw TSearchRestart{};
    ++recordReads_;
    const size_t n = std::min<size_t>(image_.size(), pin->ImageLength());
    std::memcpy(image_.data(), pin->Image(), n);
    imageRecord_ = record;
}

bool TDataCursor::ReadClosedBlob(uint16_t fieldNumber, const uint8_t *record, std::string &out)
{
    CheckOpen();
    auto read = [&] { return blobs_.ReadClosed(fieldNumber, std::span<const uint8_t>(record, recordSize_), out); };
    // Between the steps of a read batch that has held the read lock since
    // the last step checked the table, no other process can have written;
    // another cursor of this process shows in the counters. Nothing is left
    // for a step to do, and its fetches find the check done.
    if (stepDepth_ == 0 && readBatchDepth_ > 0 && !exclusive_ && !filesReadOnly_ && stepCheckedEpoch_ != 0 &&
        table_->ReadLockHeld() && table_->ReadLockEpoch() == stepCheckedEpoch_ && !CountersDiffer()) {
        ++stepDepth_;
        struct TExit {
            int &depth;
            ~TExit() { --depth; }
        } exit{stepDepth_};
        return read();
    }
    // A step, as opening the value is: a block read from the file lets the
    // cursor see another process's changes first.
    return RunStep(read, false, true);
}

void TDataCursor::CopyOut(uint8_t *buffer) const
{
    if (buffer)
        std::memcpy(buffer, image_.data(), recordSize_);
}

void TDataCursor::InitRecordBuffer(uint8_t *buffer) const
{
    if (buffer)
        std::memset(buffer, 0, recordSize_);
}

uint16_t TDataCursor::NoRecordStatus(uint8_t *buffer) const
{
    InitRecordBuffer(buffer);
    if (bof_ && eof_)
        return err::NoCurrentRecord;
    return bof_ ? err::BeginningOfFile : err::EndOfFile;
}

// --- moves -------------------------------------------------------------------------------

void TDataCursor::First()
{
    RunStep([&] {
        if (RecordNumberOrder()) {
            if (NextSelectedRecord(0) == 0)
                SetEmpty();
            else
                SetBof();
            return;
        }
        TIndexPosition p;
        if (Search().SeekFirst(p))
            SetBof();
        else
            SetEmpty();
    });
}

void TDataCursor::Last()
{
    RunStep([&] {
        if (RecordNumberOrder()) {
            if (NextSelectedRecord(0) == 0)
                SetEmpty();
            else
                SetEof();
            return;
        }
        // EOF keeps no position, so over a whole index with a root the answer
        // is known without a descent; the descent would only push a page out
        // of the small cache that the next insert or look-up wants (an append
        // stands at EOF before every post).
        if (!bitmapMode_ && !rangeActive_ && table_->IndexFile().Root(indexNumber_) != 0 && HasSelected()) {
            SetEof();
            return;
        }
        TIndexPosition p;
        if (Search().SeekLast(p))
            SetEof();
        else
            SetEmpty();
    });
}

uint16_t TDataCursor::GetNext(uint8_t *buffer)
{
    return RunStep([&] { return MoveNext(buffer); }, false, true);
}

uint16_t TDataCursor::GetPrior(uint8_t *buffer)
{
    return RunStep([&] { return MovePrior(buffer); }, false, true);
}

uint16_t TDataCursor::MoveNext(uint8_t *buffer)
{
    if (eof_) {
        InitRecordBuffer(buffer);
        return err::EndOfFile;
    }
    const bool fromBof = bof_;
    if (RecordNumberOrder()) {
        const int32_t r = NextSelectedRecord(fromBof ? 0 : physical_);
        if (r == 0) {
            fromBof ? SetEmpty() : SetEof();
            InitRecordBuffer(buffer);
            return err::EndOfFile;
        }
        AdoptRecord(r, fromBof ? 1 : ordinal_ + 1);
    } else {
        if (!fromBof && StepsInsideLeaf(true)) {
            if (!StepSelected(pos_, true)) {
                SetEof();
                InitRecordBuffer(buffer);
                return err::EndOfFile;
            }
            AdoptInPlace();
            PrefetchAhead(true);
            ReadCurrent(TReadDirection::Forward);
            CopyOut(buffer);
            return 0;
        }
        TIndexPosition p;
        bool ok;
        if (fromBof) {
            ok = Search().SeekFirst(p);
        } else {
            p = pos_;
            ok = StepSelected(p, true);
        }
        if (!ok) {
            fromBof ? SetEmpty() : SetEof();
            InitRecordBuffer(buffer);
            return err::EndOfFile;
        }
        Adopt(std::move(p));
    }
    ReadCurrent(TReadDirection::Forward);
    CopyOut(buffer);
    return 0;
}

uint16_t TDataCursor::MovePrior(uint8_t *buffer)
{
    if (bof_) {
        InitRecordBuffer(buffer);
        return err::BeginningOfFile;
    }
    const bool fromEof = eof_;
    if (RecordNumberOrder()) {
        const int32_t r = fromEof ? PriorSelectedRecord(table_->DataFile().PhysicalRecordCount() + 1)
                                  : PriorSelectedRecord(physical_);
        if (r == 0) {
            fromEof ? SetEmpty() : SetBof();
            InitRecordBuffer(buffer);
            return err::BeginningOfFile;
        }
        AdoptRecord(r, fromEof ? selectedCount_ : ordinal_ - 1);
    } else {
        if (!fromEof && StepsInsideLeaf(false)) {
            if (!StepSelected(pos_, false)) {
                SetBof();
                InitRecordBuffer(buffer);
                return err::BeginningOfFile;
            }
            AdoptInPlace();
            PrefetchAhead(false);
            ReadCurrent(TReadDirection::Backward);
            CopyOut(buffer);
            return 0;
        }
        TIndexPosition p;
        bool ok;
        if (fromEof) {
            ok = Search().SeekLast(p);
        } else {
            p = pos_;
            ok = StepSelected(p, false);
        }
        if (!ok) {
            fromEof ? SetEmpty() : SetBof();
            InitRecordBuffer(buffer);
            return err::BeginningOfFile;
        }
        Adopt(std::move(p));
    }
    ReadCurrent(TReadDirection::Backward);
    CopyOut(buffer);
    return 0;
}

uint16_t TDataCursor::GetCurrent(uint8_t *buffer, bool lock)
{
    return RunStep([&]() -> uint16_t {
        if (bof_ || eof_)
            return NoRecordStatus(buffer);
        if (!lock) {
            ReadCurrent(TReadDirection::None);
            CopyOut(buffer);
            return 0;
        }
        // Entering edit state: lock first, so that the image compared is
        // the one no other user can change any more.
        const int32_t record = physical_;
        const bool changed = table_->LockRecord(record, this);
        if (changed || (!exclusive_ && !filesReadOnly_ && CountersDiffer()))
            ResyncTo(CurrentMark());
        try {
            if (bof_ || eof_ || physical_ != record)
                Raise(err::RecordChanged);
            ReadCurrent(TReadDirection::None);
            if (!exclusive_ && buffer && std::memcmp(buffer, image_.data(), recordSize_) != 0)
                Raise(err::RecordChanged);
        } catch (...) {
            if (table_->HoldsRecordLock(record, this)) {
                try {
                    table_->UnlockRecord(record, this);
                } catch (...) {
                }
            }
            throw;
        }
        CopyOut(buffer);
        return 0;
    });
}

void TDataCursor::MoveToOrdinal(int32_t ordinal)
{
    RunStep([&] {
        if (RecordNumberOrder()) {
            if (ordinal < 1) {
                SetBof();
                return;
            }
            const int32_t r = result_.NthSet(ordinal);
            if (r == 0) {
                SetEof();
                return;
            }
            AdoptRecord(r, ordinal);
            ReadCurrent(TReadDirection::Forward);
            return;
        }
        TIndexSearch search = Search();
        TIndexPosition first, last;
        if (!search.SeekFirst(first)) {
            SetEmpty();
            return;
        }
        if (ordinal < first.Ordinal - rangeFirst_ + 1) {
            SetBof();
            return;
        }
        if (!search.SeekLast(last) || ordinal > last.Ordinal - rangeFirst_ + 1) {
            SetEof();
            return;
        }
        // Between the first and the last selected key: the key with that
        // ordinal, or in bitmap mode the next selected one.
        TIndexPosition p;
        if (!search.MoveToOrdinal(ordinal + rangeFirst_ - 1, p)) {
            SetEmpty();
            return;
        }
        Adopt(std::move(p));
        ReadCurrent(TReadDirection::Forward);
    });
}

int32_t TDataCursor::RecordCount()
{
    return RunStep([&] { return SelectedCount(); });
}

int32_t TDataCursor::RecordNumber() const
{
    if (!open_ || bof_ || eof_ || ordinal_ <= 0)
        return 0;
    if (RecordNumberOrder())
        return ordinal_;
    return ordinal_ - rangeFirst_ + 1;
}

// --- bookmarks ---------------------------------------------------------------------------

uint16_t TDataCursor::BookmarkSize() const { return RecordNumberOrder() ? 4 : activeKey_->KeyLength; }

void TDataCursor::GetBookmark(uint8_t *buffer) const
{
    CheckOpen();
    const uint16_t size = BookmarkSize();
    if (bof_ || eof_ || !(RecordNumberOrder() || pos_.OnKey()))
        std::memset(buffer, 0, size);
    else if (RecordNumberOrder())
        PutI32(buffer, physical_);
    else
        std::memcpy(buffer, pos_.Key(), size);
}

bool TDataCursor::GotoBookmark(const uint8_t *bookmark, bool nearest)
{
    return RunStep([&] {
        if (RecordNumberOrder()) {
            const int32_t wanted = GetI32(bookmark);
            int32_t r = NextSelectedRecord(wanted - 1);
            if (r == 0)
                r = PriorSelectedRecord(wanted);
            if (r == 0) {
                SetEmpty();
                return nearest;
            }
            AdoptRecord(r, RankOf(r));
            ReadCurrent(TReadDirection::Forward);
            return nearest || r == wanted;
        }
        TIndexPosition p;
        bool equal = false;
        if (!SeekNearest(bookmark, p, equal)) {
            SetEmpty();
            return nearest;
        }
        Adopt(std::move(p));
        ReadCurrent(TReadDirection::Forward);
        return nearest || equal;
    });
}

int TDataCursor::CompareBookmarks(const uint8_t *a, const uint8_t *b) const
{
    CheckOpen();
    if (RecordNumberOrder()) {
        const int32_t x = GetI32(a), y = GetI32(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return activeKey_->CompareKeys(a, b);
}

void TDataCursor::Refresh()
{
    RunStep(
        [&] {
            if (!stepReset_) {
                TFlagScope guard(inCheck_);
                const TMark mark = CurrentMark();
                Reset();
                GotoMark(mark);
            }
            if (!bof_ && !eof_)
                ReadCurrent(TReadDirection::None);
        },
        true);
}

std::vector<uint8_t> TDataCursor::KeyOf(const uint8_t *record) const
{
    if (RecordNumberOrder())
        return {};
    std::vector<uint8_t> key(activeKey_->KeyLength);
    activeKey_->BuildKey(record, recordSize_, key.data());
    return key;
}

} // namespace tabula
