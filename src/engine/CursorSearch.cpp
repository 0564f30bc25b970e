// Switching the active index, key search, ranges, cloning and
// synchronising cursors.

#include <algorithm>
#include <cstring>

#include "engine/CursorInternal.h"
#include "engine/DataCursor.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "os/AsciiCase.h"
#include "storage/FieldValidation.h"

namespace tabula {

namespace {

// Both names are trimmed and compared without regard to letter case, so stray blanks or capitals
// do not hide an index.
bool SameName(const std::string &a, const std::string &b) { return os::SameNameNoCase(TrimBlanks(a), TrimBlanks(b)); }

} // namespace

// Finds the slot of the named index, activates it and puts the cursor back on the record it was
// on. Slot 0 takes no name from a descriptor, so a blank name selects it. An unknown name raises
// before any cursor state has changed.
void TDataCursor::SetIndexName(const std::string &name)
{
    CheckOpen();
    // Naming the active index again keeps the current range, which the step below would drop.
    if (indexNumber_ != kNoIndex && SameName(name, indexName_))
        return;
    const TIndexFile &idx = table_->IndexFile();
    int slot = -1;
    for (int s = 0; s <= idx.SecondaryCount(); ++s) {
        const std::string n = s == 0 ? std::string() : idx.Descriptor(uint8_t(s)).Name;
        if (SameName(name, n)) {
            slot = s;
            break;
        }
    }
    if (slot < 0)
        Raise(err::InvalidIndexName, {}, {}, name);
    // Copied before the switch, because the new position is looked up from the record the cursor
    // stood on.
    const std::vector<uint8_t> record = image_;
    const bool onRecord = !bof_ && !eof_;
    const int32_t physical = physical_;
    RunStep([&] {
        // The bounds were built with the old index's key definition and mean nothing under another
        // one.
        rangeActive_ = false;
        rangeStart_.assign(kMaxKeyLength, 0);
        rangeEnd_.assign(kMaxKeyLength, 255);
        ActivateIndex(uint8_t(slot));
        if (!onRecord) {
            SetBof();
            return;
        }
        GotoMark(MarkOn(physical, record.data()));
        if (!bof_ && !eof_)
            ReadCurrent(TReadDirection::Forward);
    });
}

// Works in one of three ways: a prefix search, a nearest search on the whole key, or an exact
// search. The first two can move the cursor and fill `output` while returning false, so the result
// says whether the key matched, not whether the cursor moved. Without an active index or without
// data it returns false at once.
bool TDataCursor::FindKey(const uint8_t *data, bool isKey, int partialLength, bool nearest, int fieldCount,
                          uint8_t *output)
{
    return RunStep([&]() -> bool {
        if (RecordNumberOrder() || data == nullptr)
            return false;
        const TKeyDef &def = *activeKey_;
        std::vector<uint8_t> key(def.KeyLength, 0);
        if (isKey)
            std::memcpy(key.data(), data, def.KeyLength);
        else
            def.BuildKey(data, recordSize_, key.data());

        const int fields = int(def.Fields.size());
        fieldCount = std::clamp(fieldCount, 0, fields);
        // A non-unique index is always searched by prefix, so only the bytes of the fields decide
        // a match.
        const bool partial = (fieldCount > 0 && fieldCount < fields) || !def.Unique || partialLength > 0;
        // Without a count all fields are compared; otherwise `compared` would stay 0 and the first
        // key reached would pass as found.
        if (!def.Unique && fieldCount == 0 && partialLength <= 0)
            fieldCount = fields;

        TIndexPosition p;
        bool found = false;
        if (partial) {
            // Example: with parts of 5 and 21 bytes, one whole field and 3 characters of the
            // second give 5 + 3 + 1 = 9 compared bytes.
            size_t compared = 0;
            for (int i = 0; i < fieldCount; ++i)
                compared += def.Fields[size_t(i)].PartLength();
            if (partialLength > 0 && fieldCount < fields)
                compared +=
                    std::min<size_t>(size_t(partialLength), def.Fields[size_t(fieldCount)].Def.PhysicalLength) + 1;
            compared = std::min<size_t>(compared, def.KeyLength);
            // The bytes after the prefix are padded towards the start of the index order, which is
            // the high side when it descends, so the seek arrives ahead of the keys sharing the
            // prefix.
            if (def.Descending)
                def.PadKeyHigh(key.data(), compared);
            else
                def.PadKeyLow(key.data(), compared);
            bool equal = false;
            if (!SeekNearest(key.data(), p, equal)) {
                SetEmpty();
                return false;
            }
            // `equal` speaks of the padded key, so the match is decided again on the prefix alone.
            found = compared == 0 || def.CompareKeys(p.Key(), key.data(), compared) == 0;
        } else if (nearest) {
            if (!SeekNearest(key.data(), p, found)) {
                SetEmpty();
                return false;
            }
        } else {
            // A miss returns before Adopt, so the position found so far is not taken over.
            if (!SeekExact(key.data(), p))
                return false;
            found = true;
        }
        Adopt(std::move(p));
        ReadCurrent(TReadDirection::Forward);
        CopyOut(output);
        return found;
    });
}

// Builds both bounds as keys of the active index, then rebuilds the selection and returns to the
// marked record. In record-number order there is no key to bound and the call does nothing.
void TDataCursor::SetRange(const uint8_t *start, int startFields, const uint8_t *end, int endFields, bool isKey)
{
    CheckOpen();
    if (RecordNumberOrder())
        return;
    RunStep([&] {
        const TKeyDef &def = *activeKey_;
        const int fields = int(def.Fields.size());
        auto build = [&](const uint8_t *src, int count, bool high, std::vector<uint8_t> &out) {
            out.assign(kMaxKeyLength, 0);
            if (isKey)
                std::memcpy(out.data(), src, def.KeyLength);
            else
                def.BuildKey(src, recordSize_, out.data());
            // A count of zero or less means all fields, and a larger one is cut to the number the
            // index has.
            count = count <= 0 ? fields : std::min(count, fields);
            if (count < fields || !def.Unique) {
                size_t compared = 0;
                for (int i = 0; i < count; ++i)
                    compared += def.Fields[size_t(i)].PartLength();
                // Example: with one field given of three, the start is padded low and the end
                // high, so the range takes in every key with those first values. A descending
                // index swaps the two sides.
                if (high != def.Descending)
                    def.PadKeyHigh(out.data(), compared);
                else
                    def.PadKeyLow(out.data(), compared);
            }
        };
        // Taken before the bounds change and Reset moves the cursor.
        const TMark mark = CurrentMark();
        build(start, startFields, false, rangeStart_);
        build(end, endFields, true, rangeEnd_);
        rangeActive_ = true;
        TFlagScope guard(inCheck_);
        Reset();
        GotoMark(mark);
    });
}

void TDataCursor::CancelRange()
{
    CheckOpen();
    RunStep([&] {
        const TMark mark = CurrentMark();
        rangeStart_.assign(kMaxKeyLength, 0);
        rangeEnd_.assign(kMaxKeyLength, 255);
        rangeActive_ = false;
        TFlagScope guard(inCheck_);
        Reset();
        GotoMark(mark);
    });
}

// Opens a second cursor on the same table and gives it this one's index, range, filters and
// position, in that order. Later steps depend on earlier ones.
std::unique_ptr<TDataCursor> TDataCursor::Clone()
{
    return RunStep([&] {
        auto clone = std::make_unique<TDataCursor>(directory_);
        clone->tableName_ = tableName_;
        clone->readOnly_ = readOnly_;
        clone->inMemory_ = inMemory_;
        clone->exclusive_ = exclusive_;
        clone->shareExclusive_ = exclusive_;
        clone->passwordRequest_ = passwordRequest_;
        const bool encrypted = table_->DataFile().Encrypted();
        const std::string password = encrypted ? table_->DataFile().GetPassword() : std::string();
        // The password joins the session only for the time of Open, and only if it was not there
        // already, so the removal on both paths does not take away one the session had before.
        const bool added = encrypted && !Session().HasPassword(password);
        if (added)
            Session().AddPassword(password);
        try {
            clone->Open();
        } catch (...) {
            if (added)
                Session().RemovePassword(password);
            throw;
        }
        if (added)
            Session().RemovePassword(password);

        if (indexNumber_ == kNoIndex) {
            clone->ActivateIndex(kNoIndex);
        } else {
            clone->SetIndexName(indexName_);
        }
        // Copied after the index is chosen, since SetIndexName clears the range.
        if (rangeActive_) {
            clone->rangeStart_ = rangeStart_;
            clone->rangeEnd_ = rangeEnd_;
            clone->rangeActive_ = true;
        }
        // Each clone gets filter objects of its own, so switching one cursor's filter leaves the
        // other's alone.
        for (const auto &f : filters_) {
            clone->filters_.push_back(std::make_unique<TFilter>(f->condition_));
            clone->filters_.back()->active_ = f->active_;
        }
        bool anyActive = false;
        for (const auto &f : clone->filters_)
            anyActive = anyActive || f->active_;
        clone->bitmapMode_ = anyActive || clone->RecordNumberOrder();
        clone->Reset();
        // With both flags set, or at the beginning, the clone stays where Reset put it.
        if (!bof_ && !eof_)
            clone->SyncTo(*this);
        else if (eof_ && !bof_)
            clone->Last();
        return clone;
    });
}

// Moves this cursor to the record `other` stands on. It reports a record it cannot reach by
// returning a code and, in that case, does not adopt a new position.
uint16_t TDataCursor::SyncTo(TDataCursor &other)
{
    return RunStep([&]() -> uint16_t {
        if (other.bof_ || other.eof_ || other.image_.size() != image_.size())
            return err::RecordNotFound;
        if (RecordNumberOrder()) {
            const int32_t wanted = other.physical_;
            if (!Selected(wanted) || wanted < 1 || wanted > table_->DataFile().PhysicalRecordCount())
                return err::RecordNotFound;
            AdoptRecord(wanted, RankOf(wanted));
            ReadCurrent(TReadDirection::Forward);
            return 0;
        }
        // The key comes from the other cursor's record but follows this cursor's index, so the two
        // may be ordered differently.
        const std::vector<uint8_t> key = KeyOf(other.image_.data());
        TIndexPosition p;
        if (!SeekExact(key.data(), p))
            return err::RecordNotFound;
        Adopt(std::move(p));
        ReadCurrent(TReadDirection::Forward);
        return 0;
    });
}

} // namespace tabula
