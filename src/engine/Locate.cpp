// The locate of the search box: the comparison, the filter path that tests
// every live record, and the index-assisted path that seeks the index
// instead when the located text field leads the active index.
//
// Index-assisted path. In a table without a language a case-sensitive,
// ascending index orders its keys by their bytes, and the first key part
// of a string field is its null byte followed by its characters. A record
// matches the typed text t when, position by position, its character is one
// of the bytes that upper-case like t's character there (t's own byte alone
// when case counts), and, unless partial, its text ends right after. So the
// matching keys are those whose first bytes each fall in a small class of
// bytes. The search seeks the smallest key that could match, and from every
// key that does not, computes the smallest larger key that could (raise the
// first byte that breaks the pattern to the next member of its class, or
// carry into the position before) and seeks again: it visits only keys that
// match and one key per gap between them, never every record. Each key that
// matches is then checked against the whole comparison, the range and the
// other active filters exactly as the filter path would, in index order, so
// both paths land on the same record. A case-insensitive index holds upper-
// cased strings; its classes are the upper cases of the matching bytes, a
// superset the whole comparison then narrows.

#include "engine/Locate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <unicode/uchar.h>

#include "engine/CursorInternal.h"
#include "engine/DataCursor.h"
#include "engine/DataSession.h"
#include "errors/EngineError.h"
#include "os/CodePage.h"
#include "os/Collation.h"
#include "os/Locale.h"
#include "storage/FieldCodec.h"
#include "storage/Record.h"

namespace tabula {

const std::array<uint8_t, 256> &UpperCaseMap(uint16_t codePage)
{
    static std::mutex mutex;
    static std::map<uint16_t, std::array<uint8_t, 256>> maps;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = maps.find(codePage);
    if (it != maps.end())
        return it->second;
    std::array<uint8_t, 256> map{};
    for (int b = 0; b < 256; ++b)
        map[size_t(b)] = uint8_t(b);
    if (const std::array<char16_t, 256> *table = CodePageTable(codePage)) {
        for (int b = 1; b < 256; ++b) {
            const UChar32 upper = u_toupper(UChar32((*table)[size_t(b)]));
            if (upper == UChar32((*table)[size_t(b)]))
                continue;
            for (int c = 1; c < 256; ++c)
                if (UChar32((*table)[size_t(c)]) == upper) {
                    map[size_t(b)] = uint8_t(c);
                    break;
                }
        }
    }
    return maps.emplace(codePage, map).first->second;
}

TLocateMatcher::TLocateMatcher(const std::vector<TFieldDef> &defs, const std::vector<TLocateField> &fields,
                               const TLocateOptions &options, const std::array<uint8_t, 256> &upper,
                               const std::string &tableName)
    : options_(options), upper_(upper)
{
    for (const TLocateField &f : fields) {
        if (f.FieldNumber < 1 || f.FieldNumber > defs.size())
            RaiseEngineError(err::InvalidField, tableName, std::to_string(f.FieldNumber));
        TTerm term;
        term.Def = defs[f.FieldNumber - 1];
        term.IsNull = f.IsNull;
        term.Value = f.Value;
        if (term.Def.IsString()) {
            const size_t zero = term.Value.find('\0');
            if (zero != std::string::npos)
                term.Value.resize(zero);
        }
        terms_.push_back(std::move(term));
    }
}

std::vector<uint8_t> TLocateMatcher::CharClass(uint8_t c) const
{
    std::vector<uint8_t> out;
    for (int b = 1; b < 256; ++b)
        if (SameChar(uint8_t(b), c))
            out.push_back(uint8_t(b));
    return out;
}

bool TLocateMatcher::TermMatches(const TTerm &term, const uint8_t *record, size_t length) const
{
    const TFieldDef &def = term.Def;
    if (def.IsString()) {
        if (def.Offset >= length || def.ValueOffset() + def.PhysicalLength > length)
            return false;
        const bool null = SlotIsNull(record, def);
        if (term.IsNull)
            return null;
        const uint8_t *w = SlotValue(record, def);
        const size_t wl = null ? 0 : strnlen(reinterpret_cast<const char *>(w), def.PhysicalLength);
        const std::string &t = term.Value;
        if (options_.Partial ? wl < t.size() : wl != t.size())
            return false;
        for (size_t i = 0; i < t.size(); ++i)
            if (!SameChar(w[i], uint8_t(t[i])))
                return false;
        return true;
    }
    std::vector<uint8_t> value(NativeValueSize(def), 0);
    if (def.IsAutoInc() ? length < kRecordIdOffset + 4 : def.ValueOffset() + def.PhysicalLength > length)
        return false;
    const bool has = FetchFieldValue(record, length, def, value.data());
    if (term.IsNull)
        return !has;
    if (!has || def.IsBlob() || term.Value.size() != value.size())
        return false;
    return std::memcmp(value.data(), term.Value.data(), value.size()) == 0;
}

bool TLocateMatcher::Matches(const uint8_t *record, size_t length) const
{
    for (const TTerm &t : terms_)
        if (!TermMatches(t, record, length))
            return false;
    return true;
}

// --- the cursor's locate -------------------------------------------------------------------

uint16_t TDataCursor::TextCodePage() const
{
    return languageId_ == 0 ? Session().NoLanguageCodePage() : AnsiCodePage(languageId_);
}

bool TDataCursor::Locate(const std::vector<TLocateField> &fields, const TLocateOptions &options)
{
    CheckOpen();
    const TLocateMatcher matcher(fields_, fields, options, UpperCaseMap(TextCodePage()), tableName_);
    return RunStep([&] {
        const int64_t reads = recordReads_;
        const TMark before = CurrentMark();
        bool found = false;
        if (!IndexLocate(matcher, found))
            found = LocateByFilter(fields, options);
        if (!found)
            ReturnAfterLocate(before);
        locateReads_ = int32_t(recordReads_ - reads);
        return found;
    });
}

void TDataCursor::ReturnAfterLocate(const TMark &before)
{
    TFlagScope guard(inCheck_);
    GotoMark(before);
    if (!bof_ && !eof_)
        ReadCurrent(TReadDirection::None);
}

bool TDataCursor::LocateByFilter(const std::vector<TLocateField> &fields, const TLocateOptions &options)
{
    CheckOpen();
    auto matcher = std::make_shared<TLocateMatcher>(fields_, fields, options, UpperCaseMap(TextCodePage()), tableName_);
    return RunStep([&] {
        const int64_t reads = recordReads_;
        const TMark before = CurrentMark();
        TFilter *filter = AddFilter(
            [matcher](std::span<const uint8_t> record) { return matcher->Matches(record.data(), record.size()); });
        bool found = false;
        try {
            ActivateFilter(filter);
            First();
            found = GetNext(nullptr) == 0;
        } catch (...) {
            RemoveFilter(filter);
            throw;
        }
        RemoveFilter(filter);
        if (!found)
            ReturnAfterLocate(before);
        locateReads_ = int32_t(recordReads_ - reads);
        return found;
    });
}

bool TDataCursor::IndexLocate(const TLocateMatcher &matcher, bool &found)
{
    found = false;
    if (RecordNumberOrder())
        return false;
    const TKeyDef &def = *activeKey_;
    if (!def.Bytewise() || languageId_ != 0 || def.Descending || def.Fields.empty())
        return false;
    const TKeyField &lead = def.Fields.front();
    if (!lead.Def.IsString() || lead.Descending)
        return false;
    const TLocateMatcher::TTerm *term = nullptr;
    for (const auto &t : matcher.Terms())
        if (t.Def.FieldNumber == lead.Def.FieldNumber && !t.IsNull)
            term = &t;
    if (!term)
        return false;

    const std::string &text = term->Value;
    const size_t room = lead.Def.PhysicalLength; // characters + terminating zero
    if (room == 0 || text.size() > room - 1)
        return true; // no stored text is that long
    // pattern[o]: the bytes key byte o of a match may hold.
    std::vector<std::vector<uint8_t>> pattern;
    pattern.push_back(text.empty() ? std::vector<uint8_t>{kFieldNull, kFieldHasValue}
                                   : std::vector<uint8_t>{kFieldHasValue});
    // A case-insensitive index holds its strings upper-cased (English, United
    // States): a matching character b shows in the key as its upper case.
    const TCollator *keyCase = def.CaseInsensitive ? TCollator::For(0, 0) : nullptr;
    if (def.CaseInsensitive && !keyCase)
        return false;
    for (char c : text) {
        std::vector<uint8_t> cls = matcher.CharClass(uint8_t(c));
        if (keyCase) {
            for (uint8_t &b : cls)
                b = keyCase->Upper(b);
            std::sort(cls.begin(), cls.end());
            cls.erase(std::unique(cls.begin(), cls.end()), cls.end());
        }
        pattern.push_back(std::move(cls));
    }
    if (!matcher.Options().Partial)
        pattern.push_back({0});
    const size_t span = pattern.size();

    const size_t length = def.KeyLength;
    std::vector<uint8_t> seek(length, 0);
    for (size_t o = 0; o < span; ++o)
        seek[o] = pattern[o].front();
    def.PadKeyLow(seek.data(), span);
    if (rangeActive_ && def.CompareKeys(seek.data(), rangeStart_.data()) < 0)
        std::memcpy(seek.data(), rangeStart_.data(), length);

    // Range and selection are tested here, key by key, so the search walks
    // every key from the seek key on.
    TIndexSearch search = Search(false);
    const int32_t count = SelectedCount();
    TIndexPosition pos;
    search.SeekKey(seek.data(), true, pos, count);
    if (!pos.OnKey())
        return true;
    for (;;) {
        const uint8_t *k = pos.Key();
        if (rangeActive_ && def.CompareKeys(k, rangeEnd_.data()) > 0)
            return true;
        size_t o = 0;
        while (o < span && std::binary_search(pattern[o].begin(), pattern[o].end(), k[o]))
            ++o;
        if (o == span) {
            if ((!rangeActive_ || KeyInRange(k)) && Selected(pos.RecordNumber())) {
                TIndexPosition candidate = pos;
                Adopt(std::move(candidate));
                ReadCurrent(TReadDirection::Forward);
                if (matcher.Matches(image_.data(), image_.size())) {
                    found = true;
                    return true;
                }
            }
            if (search.StepSelected(pos, true) != TLeafMove::Moved)
                return true;
            continue;
        }
        // The smallest key above k whose bytes up to some position fit the
        // pattern: raise the breaking byte, or carry into an earlier one.
        size_t j = o;
        int raised = -1;
        for (;;) {
            auto above = std::upper_bound(pattern[j].begin(), pattern[j].end(), k[j]);
            if (above != pattern[j].end()) {
                raised = *above;
                break;
            }
            if (j == 0)
                return true;
            --j;
        }
        std::memcpy(seek.data(), k, length);
        seek[j] = uint8_t(raised);
        for (size_t m = j + 1; m < span; ++m)
            seek[m] = pattern[m].front();
        def.PadKeyLow(seek.data(), std::max(span, j + 1));
        search.SeekKey(seek.data(), true, pos, count);
        if (!pos.OnKey())
            return true;
    }
}

} // namespace tabula
