#pragma once
// Keys: fixed-length byte strings built from a record for one index, and
// their comparison under that index.
//
// A key is one part per key field, in field order, then (non-unique indexes
// only) a 4-byte suffix:
//
//   part   null byte (1: has a value, 0: null)  value bytes (physical length p)
//   suffix the record's logical record ID, encoded as a 32-bit integer
//
// Value bytes are encoded so that unsigned byte order is value order:
//
//   1        string: characters up to the terminator, zeros after;
//            upper-cased first in a case-insensitive index
//   2 6 10   int32 most significant byte first, top bit inverted
//   5        int16 most significant byte first, top bit inverted
//   4 12     16 bits most significant byte first, as they are
//   7 11     double: not below zero -> big-endian bits with the top bit set;
//            negative or not a number -> all bits inverted, big-endian
//   8        BCD int64 big-endian, top bit inverted
//   others   the stored bytes
//
// A table without a language (LanguageID 0) compares keys as unsigned
// bytes; every order-relevant transformation, descending fields included,
// is applied once here when the key is built. A table with a language
// compares string parts with its collator and reverses descending parts in
// the comparison instead.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "index/IndexHeader.h"
#include "index/Page.h"
#include "storage/FieldDefs.h"

namespace tabula {

class TCollator;

struct TKeyField {
    TFieldDef Def;
    bool Descending = false;
    uint16_t PartLength() const { return uint16_t(Def.PhysicalLength + 1); }
};

// The active index as a cursor sees it: its descriptor settings, its key
// fields with their definitions, and the table's locale.
class TKeyDef {
public:
    TKeyDef() = default;
    // tableFields[i] is field number i + 1. A descriptor that names a field
    // outside the table is a damaged header: 8961.
    TKeyDef(uint8_t slot, const TIndexDescriptor &descriptor, std::span<const TFieldDef> tableFields,
            uint16_t languageId, uint16_t sortId, const std::string &tableName = {});
    // The deleted-record index: status byte and record ID, bytewise.
    static TKeyDef StatusIndex();

    uint8_t Slot = 0;
    uint16_t KeyLength = 0;
    bool Descending = false;
    bool CaseInsensitive = false;
    bool Unique = true;
    uint8_t Compression = 0;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    std::vector<TKeyField> Fields;

    TPageSettings PageSettings() const { return {KeyLength, Slot, Descending, Unique, Compression}; }
    bool Bytewise() const { return LanguageId == 0 || Slot == kStatusIndexSlot || collator_ == nullptr; }

    // The key of a record image of recordLength bytes into key (KeyLength
    // bytes, zeroed first). Bytes outside the image read as zero.
    void BuildKey(const uint8_t *record, size_t recordLength, uint8_t *key) const;
    // -1, 0 or 1 over the first `length` bytes.
    int CompareKeys(const uint8_t *a, const uint8_t *b, size_t length) const;
    int CompareKeys(const uint8_t *a, const uint8_t *b) const { return CompareKeys(a, b, KeyLength); }
    // Fill key[start .. KeyLength-1] so that it sorts before (after) every key
    // that agrees with it in bytes 0 .. start-1.
    void PadKeyLow(uint8_t *key, size_t start) const { Pad(key, start, false); }
    void PadKeyHigh(uint8_t *key, size_t start) const { Pad(key, start, true); }

    const std::array<uint8_t, 256> &CharMap() const { return charMap_; }

private:
    void Pad(uint8_t *key, size_t start, bool high) const;
    static int Bytes(const uint8_t *a, const uint8_t *b, size_t n, bool descending);

    const TCollator *collator_ = nullptr;
    const TCollator *caseCollator_ = nullptr; // upper-casing of case-insensitive indexes
    std::array<uint8_t, 256> charMap_{};
};

// The 5-byte key of the deleted-record index: status byte, record ID.
void BuildStatusKey(const uint8_t *record, uint8_t *key);

// Key encoding of one 32-bit integer (the suffix and the status key).
void EncodeKeyInt32(int32_t value, uint8_t *out);

// Key length of a new index definition: the sum of (physical length + 1)
// over fieldNumbers up to the first 0 or 16 fields, plus 4 when not unique.
// 12292 for a BLOB field, 10026 for a sum of 0 (unless allowEmpty) or above
// 1036. The number of fields summed goes to fieldCount.
uint16_t ComputeKeyLength(std::span<const uint16_t> fieldNumbers, std::span<const TFieldDef> tableFields, bool unique,
                          uint8_t &fieldCount, const std::string &tableName, const std::string &indexName,
                          bool allowEmpty = false);

// The process-wide character maps: for each LanguageID/SortID pair the 256
// byte values in collating order (identity for LanguageID 0).
class TLanguageCharMapsList {
public:
    static TLanguageCharMapsList &Instance();
    void GetCharMap(uint16_t languageId, uint16_t sortId, uint8_t *map256);
    size_t EntryCount();

private:
    struct TEntry {
        uint16_t LanguageId;
        uint16_t SortId;
        std::array<uint8_t, 256> Map;
    };
    std::mutex mutex_;
    std::vector<TEntry> entries_;
};

inline void GetCharMap(uint16_t languageId, uint16_t sortId, uint8_t *map256)
{
    TLanguageCharMapsList::Instance().GetCharMap(languageId, sortId, map256);
}

} // namespace tabula
