/*
 * Builds index keys from record images, compares them and pads partial ones. BuildKey lays down
 * the parts in field order through EncodeValue, and CompareKeys and Pad walk the same parts with
 * the same offsets, so a change to the part layout must be made in all three. Bytewise decides
 * between a plain memcmp and a walk field by field with the collator. The constructor checks the
 * descriptor against the table's fields first, because the later methods trust KeyLength and
 * Fields. The character maps are built once per locale under a mutex and shared by all key
 * definitions.
 */
#include "index/Key.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "errors/EngineError.h"
#include "os/Collation.h"
#include "os/LittleEndian.h"
#include "storage/Record.h"

namespace tabula {

namespace {

void PutBE16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBE32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (24 - 8 * i));
}

void PutBE64(uint8_t *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (56 - 8 * i));
}

// Copies n bytes from the record at offset, zeros for what lies outside it.
void ReadRecordBytes(const uint8_t *record, size_t recordLength, size_t offset, size_t n, uint8_t *out)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = offset + i < recordLength ? record[offset + i] : 0;
}

// The value bytes of one field, from their stored form to their key form.
void EncodeValue(uint8_t type, const uint8_t *stored, size_t p, uint8_t *out)
{
    switch (type) {
    // Stopping at the terminator and zeroing the rest keeps leftover bytes behind it out of the
    // key, so equal strings give equal keys. With p = 4, the bytes 61 62 00 78 become 61 62 00 00.
    case ft::String: {
        size_t n = 0;
        while (n < p && stored[n] != 0)
            ++n;
        std::memcpy(out, stored, n);
        std::memset(out + n, 0, p - n);
        return;
    }
    case ft::Date:
    case ft::Integer:
    case ft::Time:
        // Inverting the sign bit puts negative numbers first in unsigned byte order: -1 becomes 7F
        // FF FF FF, 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01. A field shorter than the
        // integer leaves the switch and is copied as stored.
        if (p >= 4) {
            PutBE32(out, GetU32(stored) ^ 0x80000000u);
            std::memset(out + 4, 0, p - 4);
            return;
        }
        break;
    case ft::SmallInt:
        if (p >= 2) {
            PutBE16(out, uint16_t(GetU16(stored) ^ 0x8000u));
            std::memset(out + 2, 0, p - 2);
            return;
        }
        break;
    case ft::Boolean:
    case ft::Word:
        if (p >= 2) {
            PutBE16(out, GetU16(stored));
            std::memset(out + 2, 0, p - 2);
            return;
        }
        break;
    case ft::Float:
    case ft::DateTime:
        if (p >= 8) {
            uint64_t bits = GetU64(stored);
            double d = GetF64(stored);
            // Both zeros take the first branch and end with the same bytes, so they are equal as
            // keys. Among negatives, inverting all bits also reverses the order of magnitude: -1.0
            // becomes 400F FFFF FFFF FFFF and -2.0 becomes 3FFF FFFF FFFF FFFF, which sorts lower.
            bool notBelowZero = d >= 0.0; // false for NaN, true for -0.0
            PutBE64(out, notBelowZero ? (bits | 0x8000000000000000ull) : ~bits);
            std::memset(out + 8, 0, p - 8);
            return;
        }
        break;
    case ft::Bcd:
        if (p >= 8) {
            PutBE64(out, GetU64(stored) ^ 0x8000000000000000ull);
            std::memset(out + 8, 0, p - 8);
            return;
        }
        break;
    default:
        break;
    }
    std::memcpy(out, stored, p);
}

} // namespace

void EncodeKeyInt32(int32_t value, uint8_t *out) { PutBE32(out, uint32_t(value) ^ 0x80000000u); }

// The status byte leads, so records group by status and then run by ID. Status 1 with record ID 1
// gives 01 80 00 00 01.
void BuildStatusKey(const uint8_t *record, uint8_t *key)
{
    key[0] = record[kRecordStatusOffset];
    EncodeKeyInt32(RecordId(record), key + 1);
}

// Fields stays empty here, so BuildKey has no parts to write for this index; its keys come from
// BuildStatusKey.
TKeyDef TKeyDef::StatusIndex()
{
    TKeyDef k;
    k.Slot = kStatusIndexSlot;
    k.KeyLength = kStatusKeyLength;
    k.Unique = false;
    std::iota(k.charMap_.begin(), k.charMap_.end(), 0);
    return k;
}

TKeyDef::TKeyDef(uint8_t slot, const TIndexDescriptor &d, std::span<const TFieldDef> tableFields, uint16_t languageId,
                 uint16_t sortId, const std::string &tableName)
    : Slot(slot), KeyLength(d.KeyLength), Descending(d.Descending), CaseInsensitive(d.CaseInsensitive),
      Unique(d.Unique), Compression(d.Compression), LanguageId(languageId), SortId(sortId)
{
    // The whole object is replaced, so settings taken from the descriptor in the initializer list
    // do not survive for this slot.
    if (slot == kStatusIndexSlot) {
        *this = StatusIndex();
        return;
    }
    size_t parts = 0;
    for (int k = 0; k < d.FieldCount && k < kMaxKeyFields; ++k) {
        uint16_t number = d.FieldNumbers[size_t(k)];
        // Field numbers start at 1, so 0 and numbers past the table must be refused before number
        // - 1 is used as an index.
        if (number == 0 || number > tableFields.size())
            RaiseEngineError(err::HeaderCorrupt, tableName);
        TKeyField f{tableFields[number - 1], d.FieldDescending[size_t(k)]};
        parts += f.PartLength();
        Fields.push_back(f);
    }
    // A key length that does not match its fields would make every part
    // offset wrong; the descriptor is damaged.
    if (parts + (Unique ? 0 : kKeySuffixLength) != KeyLength || KeyLength > kMaxKeyLength)
        RaiseEngineError(err::HeaderCorrupt, tableName);
    collator_ = TCollator::For(languageId, sortId);
    // Upper-casing still needs a collator when the table has no language or its locale has none,
    // so the one for 0/0 steps in. Comparison does not use this fallback: it looks at collator_
    // alone.
    caseCollator_ = languageId == 0 || collator_ == nullptr ? TCollator::For(0, 0) : collator_;
    GetCharMap(languageId, sortId, charMap_.data());
}

void TKeyDef::BuildKey(const uint8_t *record, size_t recordLength, uint8_t *key) const
{
    std::memset(key, 0, KeyLength);
    size_t o = 0;
    uint8_t stored[256];
    for (const TKeyField &f : Fields) {
        const TFieldDef &def = f.Def;
        size_t p = def.PhysicalLength;
        // An autoincrement value is not read from the field's own place: it is the record ID in
        // the record header, and it always counts as present.
        if (def.IsAutoInc()) {
            key[o] = kFieldHasValue;
            ReadRecordBytes(record, recordLength, kRecordIdOffset, 4, stored);
        } else {
            uint8_t flag = 0;
            ReadRecordBytes(record, recordLength, def.Offset, 1, &flag);
            key[o] = flag;
            ReadRecordBytes(record, recordLength, size_t(def.Offset) + 1, p, stored);
        }
        uint8_t *value = key + o + 1;
        EncodeValue(def.FieldType, stored, p, value);
        // The upper-casing works on the key's copy, so the record image keeps its case.
        if (def.FieldType == ft::String && CaseInsensitive && caseCollator_ != nullptr)
            caseCollator_->UpperCase(value, p);
        // Only a table without a language stores descending fields complemented, since its keys
        // are compared with memcmp. In a wholly descending index the comparison result is negated
        // instead, and doing both would cancel out.
        if (!Descending && f.Descending && LanguageId == 0) {
            size_t n = def.FieldType == ft::String ? p : p + 1;
            for (size_t i = 0; i < n; ++i)
                key[o + i] = uint8_t(~key[o + i]);
        }
        o += p + 1;
    }
    // The record ID makes keys with equal fields distinct and gives them a fixed order. An image
    // too short to hold a record header gets ID 0.
    if (!Unique && o + kKeySuffixLength <= KeyLength)
        EncodeKeyInt32(recordLength >= kRecordHeaderSize ? RecordId(record) : 0, key + o);
}

int TKeyDef::Bytes(const uint8_t *a, const uint8_t *b, size_t n, bool descending)
{
    int c = n == 0 ? 0 : std::memcmp(a, b, n);
    if (c == 0)
        return 0;
    // memcmp promises only a sign, so the result is brought to -1 or 1 before it may be negated.
    c = c < 0 ? -1 : 1;
    return descending ? -c : c;
}

int TKeyDef::CompareKeys(const uint8_t *a, const uint8_t *b, size_t n) const
{
    // A shorter n compares key prefixes, as a search on the first fields needs; the cut may fall
    // inside a part.
    if (n > KeyLength)
        n = KeyLength;
    if (Bytewise())
        return Bytes(a, b, n, Descending && Slot != kStatusIndexSlot);
    size_t o = 0;
    for (const TKeyField &f : Fields) {
        if (o >= n)
            break;
        bool desc = Descending || f.Descending;
        size_t p = f.Def.PhysicalLength;
        if (f.Def.FieldType == ft::String) {
            // The null byte is compared apart from the text, so the collator sees characters only
            // and nulls (0) come before values (1) in ascending order.
            if (int r = Bytes(a + o, b + o, 1, desc))
                return r;
            // With n = 5 and a 10-character string as the first field, the null byte and 4
            // characters are compared.
            size_t c = std::min(p, n - o - 1);
            int r = collator_->CompareStrings(a + o + 1, c, b + o + 1, c);
            if (r != 0)
                return desc ? -r : r;
            o += c + 1;
        } else {
            size_t c = std::min(p + 1, n - o);
            if (int r = Bytes(a + o, b + o, c, desc))
                return r;
            o += c;
        }
    }
    // What remains after the parts is the record ID suffix, which follows the direction of the
    // index and not that of a field.
    if (o < n)
        return Bytes(a + o, b + o, n - o, Descending);
    return 0;
}

void TKeyDef::Pad(uint8_t *key, size_t start, bool high) const
{
    if (start >= KeyLength)
        return;
    if (Bytewise()) {
        std::memset(key + start, high ? 0xFF : 0x00, KeyLength - start);
        return;
    }
    size_t o = 0;
    for (const TKeyField &f : Fields) {
        size_t part = f.PartLength();
        // The collator may rank byte 0xFF below other characters, so string parts take the first
        // or last entry of the collating order instead of 00 or FF.
        uint8_t fill = f.Def.FieldType == ft::String ? (high ? charMap_[255] : charMap_[0]) : (high ? 0xFF : 0x00);
        // Starting from the larger of o and start leaves the caller's prefix alone, even when it
        // ends in the middle of a part.
        for (size_t i = std::max(o, start); i < o + part && i < KeyLength; ++i)
            key[i] = fill;
        o += part;
    }
    for (size_t i = std::max(o, start); i < KeyLength; ++i)
        key[i] = high ? 0xFF : 0x00;
}

uint16_t ComputeKeyLength(std::span<const uint16_t> fieldNumbers, std::span<const TFieldDef> tableFields, bool unique,
                          uint8_t &fieldCount, const std::string &tableName, const std::string &indexName,
                          bool allowEmpty)
{
    size_t sum = 0;
    uint8_t count = 0;
    for (size_t k = 0; k < fieldNumbers.size() && k < size_t(kMaxKeyFields); ++k) {
        uint16_t number = fieldNumbers[k];
        if (number == 0)
            break;
        if (number > tableFields.size())
            RaiseEngineError(err::InvalidIndexField, tableName, {}, {}, indexName);
        const TFieldDef &def = tableFields[number - 1];
        if (def.IsBlob())
            RaiseEngineError(err::InvalidIndexFieldType, tableName, {}, {}, indexName);
        sum += size_t(def.PhysicalLength) + 1;
        ++count;
    }
    // The limit applies to the field parts alone; the suffix is added after it. A 4-byte integer
    // and a 20-byte string give 5 + 21 = 26, or 30 when not unique.
    if ((sum == 0 && !allowEmpty) || sum > kMaxKeyPartsLength)
        RaiseEngineError(err::InvalidKeySize, tableName, {}, {}, indexName);
    fieldCount = count;
    // An empty definition that is allowed has length 0, without the suffix.
    if (sum == 0)
        return 0;
    return uint16_t(sum + (unique ? 0 : kKeySuffixLength));
}

TLanguageCharMapsList &TLanguageCharMapsList::Instance()
{
    static TLanguageCharMapsList list;
    return list;
}

void TLanguageCharMapsList::GetCharMap(uint16_t languageId, uint16_t sortId, uint8_t *map256)
{
    // The lock is held while a missing map is built, so two threads asking for the same locale
    // cannot add it twice. Callers get a copy, which later growth of entries_ cannot disturb.
    std::lock_guard lock(mutex_);
    for (const TEntry &e : entries_) {
        if (e.LanguageId == languageId && e.SortId == sortId) {
            std::memcpy(map256, e.Map.data(), 256);
            return;
        }
    }
    TEntry e{languageId, sortId, {}};
    std::iota(e.Map.begin(), e.Map.end(), 0);
    const TCollator *coll = languageId != 0 ? TCollator::For(languageId, sortId) : nullptr;
    if (coll != nullptr) {
        // Characters the locale finds equal keep their byte order.
        std::stable_sort(e.Map.begin(), e.Map.end(),
                         [coll](uint8_t x, uint8_t y) { return coll->CompareChars(x, y) < 0; });
    }
    std::memcpy(map256, e.Map.data(), 256);
    entries_.push_back(e);
}

size_t TLanguageCharMapsList::EntryCount()
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace tabula
