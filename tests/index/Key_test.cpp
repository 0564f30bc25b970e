/*
 * Checks how index keys are built from records and how they sort. Layout assigns record offsets to
 * a list of field types, and TTable turns that layout into a key definition. Each test fills a
 * zeroed record through the TTable setters, encodes it with BuildKey and examines the bytes, or
 * passes two such keys to CompareKeys and looks at the sign. Without a language the expected order
 * is plain byte order, while with one it follows a character table. The last tests call the
 * character map, status key and key length functions directly.
 */
#include "index/Key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors/EngineError.h"
#include "os/CodePage.h"
#include "os/LittleEndian.h"
#include "storage/Record.h"

namespace tabula {
namespace {

// A table layout: field definitions with offsets laid out from 9.
std::vector<TFieldDef> Layout(std::initializer_list<std::pair<uint8_t, uint8_t>> typesAndSizes)
{
    std::vector<TFieldDef> defs;
    uint16_t offset = 9;
    uint16_t number = 1;
    for (auto [type, size] : typesAndSizes) {
        TFieldDef d;
        d.FieldNumber = number++;
        d.FieldType = type;
        d.Size = size;
        d.PhysicalLength = PhysicalLengthOf(type, size);
        d.Offset = offset;
        // Each field takes one flag byte plus its physical length, so an Integer at 9 puts the
        // next field at 14.
        offset = uint16_t(offset + d.PhysicalLength + 1);
        defs.push_back(d);
    }
    return defs;
}

// The last field ends the record, so defs must not be empty.
size_t RecordLength(const std::vector<TFieldDef> &defs) { return defs.back().Offset + 1 + defs.back().PhysicalLength; }

struct TTable {
    std::vector<TFieldDef> Fields;
    TKeyDef Key;

    // The constructor body reads the member Fields, because the parameter has already been moved
    // from.
    TTable(std::vector<TFieldDef> fields, std::vector<uint16_t> keyFields, bool unique = true, uint16_t languageId = 0,
           bool caseInsensitive = false, std::vector<bool> fieldDesc = {}, bool descending = false)
        : Fields(std::move(fields))
    {
        TIndexDescriptor d;
        std::copy(keyFields.begin(), keyFields.end(), d.FieldNumbers.begin());
        for (size_t i = 0; i < fieldDesc.size(); ++i)
            d.FieldDescending[i] = fieldDesc[i];
        // ComputeKeyLength also writes the number of key fields into d.FieldCount, so it has to
        // run before d is handed to TKeyDef.
        d.KeyLength = ComputeKeyLength(d.FieldNumbers, Fields, unique, d.FieldCount, "T", "I");
        d.Unique = unique;
        d.CaseInsensitive = caseInsensitive;
        d.Descending = descending;
        Key = TKeyDef(1, d, Fields, languageId, 0, "T");
    }

    // Zero filling leaves every field's flag at 0, which means null, and also supplies the
    // terminator after any string set later.
    std::vector<uint8_t> Record(int32_t recordId) const
    {
        std::vector<uint8_t> r(RecordLength(Fields), 0);
        PutI32(r.data() + kRecordIdOffset, recordId);
        return r;
    }
    // Fields are numbered from 1. Only the characters are copied, so the text must fit the field,
    // and the record should be fresh: a shorter string written over a longer one would keep the
    // old tail.
    void SetString(std::vector<uint8_t> &r, int field, const std::string &s) const
    {
        const TFieldDef &d = Fields[size_t(field - 1)];
        r[d.Offset] = s.empty() ? 0 : 1;
        std::memcpy(r.data() + d.Offset + 1, s.data(), s.size());
    }
    // Takes the value already in its record byte order and always marks the field as not null,
    // unlike SetString with an empty string.
    void SetBytes(std::vector<uint8_t> &r, int field, const void *v, size_t n) const
    {
        const TFieldDef &d = Fields[size_t(field - 1)];
        r[d.Offset] = 1;
        std::memcpy(r.data() + d.Offset + 1, v, n);
    }
    std::vector<uint8_t> KeyOf(const std::vector<uint8_t> &r) const
    {
        // The 0xCC filler keeps a byte that BuildKey leaves unwritten from passing for zero
        // padding.
        std::vector<uint8_t> k(Key.KeyLength, 0xCC);
        Key.BuildKey(r.data(), r.size(), k.data());
        return k;
    }
    // Sets field 1 only, so further key fields stay null. The id shows up in the key only when the
    // index is not unique.
    std::vector<uint8_t> StringKey(const std::string &s, int32_t id = 1) const
    {
        auto r = Record(id);
        SetString(r, 1, s);
        return KeyOf(r);
    }
    // Negative, zero or positive as a sorts before, with or after b. Only pointers are passed on,
    // so both keys must have the full KeyLength.
    int Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) const
    {
        return Key.CompareKeys(a.data(), b.data());
    }
};

std::string Cp1251(const std::string &utf8)
{
    TCodePageResult r = Utf8ToCodePage(utf8, 1251);
    EXPECT_TRUE(r.Ok()) << utf8;
    return r.Text;
}

TEST(Key, IntegerEncodingsPutTheSignBitFirst)
{
    TTable t(Layout({{ft::Integer, 0}}), {1});
    struct Case {
        int32_t v;
        std::vector<uint8_t> bytes;
    };
    // The key holds the value high byte first with its sign bit flipped: -1 is FF FF FF FF and
    // becomes 7F FF FF FF, while 0 becomes 80 00 00 00. Comparing bytes then gives numeric order
    // across the sign.
    for (const Case &c : {Case{-1, {0x7F, 0xFF, 0xFF, 0xFF}}, Case{0, {0x80, 0, 0, 0}}, Case{1, {0x80, 0, 0, 1}}}) {
        auto r = t.Record(1);
        uint8_t v[4];
        PutI32(v, c.v);
        t.SetBytes(r, 1, v, 4);
        auto k = t.KeyOf(r);
        // Five bytes are the null flag and the four value bytes. The assertion stops the test
        // before the indexing below could run past a shorter key.
        ASSERT_EQ(k.size(), 5u);
        EXPECT_EQ(k[0], 1);
        EXPECT_EQ(std::vector<uint8_t>(k.begin() + 1, k.end()), c.bytes) << c.v;
    }
}

TEST(Key, NumbersOfEveryTypeKeepTheirOrder)
{
    struct Case {
        uint8_t type;
        std::vector<double> values;
    };
    // Values must be listed in strictly ascending order, since each key is compared with the one
    // before it.
    for (const Case &c : {Case{ft::Float, {-1e300, -2.0, -1.0, -0.5, 0.0, 1.0, 2.5, 1e300}},
                          Case{ft::DateTime, {-3.0, 0.0, 86400000.0}}, Case{ft::SmallInt, {-32768, -1, 0, 1, 32767}},
                          Case{ft::Word, {0, 1, 255, 256, 65535}}, Case{ft::Date, {-5, 0, 693594, 800000}},
                          Case{ft::Bcd, {-10000, -1, 0, 1, 1e12}}}) {
        TTable t(Layout({{c.type, 0}}), {1});
        std::vector<uint8_t> previous;
        for (double v : c.values) {
            auto r = t.Record(1);
            uint8_t b[8] = {};
            if (c.type == ft::Float || c.type == ft::DateTime)
                PutF64(b, v);
            else if (c.type == ft::SmallInt)
                PutI16(b, int16_t(v));
            else if (c.type == ft::Word)
                PutU16(b, uint16_t(v));
            else if (c.type == ft::Date)
                PutI32(b, int32_t(v));
            else
                PutI64(b, int64_t(v));
            // Only the bytes the type occupies in the record are copied from the 8-byte buffer.
            t.SetBytes(r, 1, b, t.Fields[0].PhysicalLength);
            auto k = t.KeyOf(r);
            if (!previous.empty()) {
                EXPECT_LT(t.Compare(previous, k), 0) << "type " << int(c.type) << " value " << v;
            }
            previous = k;
        }
    }
    // The two zeros differ in their sign bit, so encoding the raw bits would give two different
    // keys for equal numbers.
    TTable t(Layout({{ft::Float, 0}}), {1});
    auto plus = t.Record(1), minus = t.Record(1);
    uint8_t b[8];
    PutF64(b, 0.0);
    t.SetBytes(plus, 1, b, 8);
    PutF64(b, -0.0);
    t.SetBytes(minus, 1, b, 8);
    EXPECT_EQ(t.Compare(t.KeyOf(plus), t.KeyOf(minus)), 0) << "zero of either sign is one value";
}

TEST(Key, StringsWithoutALanguageCompareAsBytes)
{
    TTable t(Layout({{ft::String, 50}}), {1});
    // One flag byte, 50 characters and a terminator.
    EXPECT_EQ(t.Key.KeyLength, 52);
    EXPECT_LT(t.Compare(t.StringKey("Zebra"), t.StringKey("apple")), 0);
    EXPECT_NE(t.Compare(t.StringKey("Apple"), t.StringKey("apple")), 0);
    // windows-1251: capitals before small letters, and Ё, ё before both.
    EXPECT_LT(t.Compare(t.StringKey(Cp1251("Я")), t.StringKey(Cp1251("а"))), 0);
    // In windows-1251 ё is B8 and А is C0, so byte order puts ё first.
    EXPECT_LT(t.Compare(t.StringKey(Cp1251("ё")), t.StringKey(Cp1251("А"))), 0);
    // A null string (empty is stored as null) before every string.
    EXPECT_LT(t.Compare(t.StringKey(""), t.StringKey(std::string(1, '\x01'))), 0);
    // Bytes after the terminator in the record never reach the key.
    auto r = t.Record(1);
    t.SetString(r, 1, "abc");
    // "abc" fills text positions 0 to 2 and its terminator is at 3, so the X lands just behind it
    // at 4.
    r[t.Fields[0].Offset + 1 + 4] = 'X';
    EXPECT_EQ(t.KeyOf(r), t.StringKey("abc"));
}

TEST(Key, CaseInsensitiveIndexUpperCasesAsUsEnglish)
{
    TTable t(Layout({{ft::String, 20}}), {1}, true, 0, /*caseInsensitive*/ true);
    EXPECT_EQ(t.StringKey("apple"), t.StringKey("APPLE"));
    // windows-1252: é (E9) -> É (C9), ÿ (FF) -> Ÿ (9F); ß has no single capital.
    EXPECT_EQ(t.StringKey("\xE9t\xFF"), t.StringKey("\xC9T\x9F"));
    // Byte 0 is the null flag, so byte 1 is the first character.
    EXPECT_EQ(t.StringKey("\xDF")[1], 0xDF);
}

TEST(Key, DescendingFieldReversesOrderAndPutsNullsLast)
{
    // (string a, string b descending)
    TTable t(Layout({{ft::String, 5}, {ft::String, 5}}), {1, 2}, true, 0, false, {false, true});
    auto key = [&](const std::string &a, const std::string &b) {
        auto r = t.Record(1);
        t.SetString(r, 1, a);
        t.SetString(r, 2, b);
        return t.KeyOf(r);
    };
    // The leading field ties on "x", which leaves the descending second field to decide.
    EXPECT_LT(t.Compare(key("x", "b"), key("x", "a")), 0);
    EXPECT_LT(t.Compare(key("x", "a"), key("x", "")), 0);
    EXPECT_LT(t.Compare(key("w", ""), key("x", "z")), 0) << "the leading field still ascends";
    // The terminator position of a descending string part stays as it was.
    EXPECT_EQ(key("x", "a")[7 + 7 - 1], 0);
}

TEST(Key, NonUniqueKeysOrderEqualValuesByRecordId)
{
    TTable t(Layout({{ft::Integer, 0}}), {1}, /*unique*/ false);
    // One flag byte, four value bytes and four bytes of record id, which a non-unique key carries
    // at its end.
    EXPECT_EQ(t.Key.KeyLength, 9);
    auto first = t.Record(7), second = t.Record(8);
    uint8_t v[4];
    PutI32(v, 42);
    t.SetBytes(first, 1, v, 4);
    t.SetBytes(second, 1, v, 4);
    EXPECT_LT(t.Compare(t.KeyOf(first), t.KeyOf(second)), 0);
}

TEST(Key, PrefixCompareOfAStringPart)
{
    for (uint16_t language : {uint16_t(0), uint16_t(0x0409)}) {
        TTable t(Layout({{ft::String, 10}}), {1}, true, language);
        auto a = t.StringKey("abc"), b = t.StringKey("abcdef");
        // The length counts the flag byte, so 4 covers the flag and "abc", where both keys agree.
        // With 5 the terminator of "abc" meets the "d" and sorts lower.
        EXPECT_EQ(t.Key.CompareKeys(a.data(), b.data(), 4), 0) << language;
        EXPECT_LT(t.Key.CompareKeys(a.data(), b.data(), 5), 0) << language;
    }
}

TEST(Key, RussianCollationOrdersYoWithYe)
{
    TTable bytes(Layout({{ft::String, 10}}), {1});
    TTable ru(Layout({{ft::String, 10}}), {1}, true, 0x0419);
    auto yozh = Cp1251("ёж"), ezh = Cp1251("еа"), ak = Cp1251("ак"), ez = Cp1251("ея");
    EXPECT_LT(bytes.Compare(bytes.StringKey(yozh), bytes.StringKey(ak)), 0) << "0xB8 sorts first by byte";
    EXPECT_GT(ru.Compare(ru.StringKey(yozh), ru.StringKey(ak)), 0);
    // ё ties with е, so the second letter decides: ж comes after а here and before я in the next
    // check.
    EXPECT_GT(ru.Compare(ru.StringKey(yozh), ru.StringKey(ezh)), 0);
    EXPECT_LT(ru.Compare(ru.StringKey(yozh), ru.StringKey(ez)), 0);
    EXPECT_EQ(ru.Compare(ru.StringKey(Cp1251("ёж")), ru.StringKey(Cp1251("еж"))), 0) << "accents do not count";
    EXPECT_NE(ru.Compare(ru.StringKey(Cp1251("Еж")), ru.StringKey(Cp1251("еж"))), 0) << "case does";
}

TEST(Key, LanguageTableReversesDescendingPartsInTheComparison)
{
    TTable t(Layout({{ft::String, 5}}), {1}, true, 0x0409, false, {true});
    EXPECT_GT(t.Compare(t.StringKey("a"), t.StringKey("b")), 0);
    // Here no single field is descending and the setting of the whole index has to reverse the
    // order by itself.
    TTable whole(Layout({{ft::String, 5}}), {1}, true, 0x0409, false, {}, /*descending*/ true);
    EXPECT_GT(whole.Compare(whole.StringKey("a"), whole.StringKey("b")), 0);
}

TEST(Key, PaddingFillsFromTheStart)
{
    TTable plain(Layout({{ft::String, 5}, {ft::Integer, 0}}), {1, 2}, false);
    auto k = plain.StringKey("ab");
    // The second argument is the number of leading bytes to keep: 3 preserves the flag, "a" and
    // "b".
    plain.Key.PadKeyHigh(k.data(), 3);
    for (size_t i = 3; i < k.size(); ++i)
        EXPECT_EQ(k[i], 0xFF);
    EXPECT_EQ(k[2], 'b');

    TTable lang(Layout({{ft::String, 5}, {ft::Integer, 0}}), {1, 2}, false, 0x0419);
    const auto &map = lang.Key.CharMap();
    auto low = lang.StringKey("ab");
    // Keeps the flag and "a". The rest of the string part, bytes 2 to 6, gets the character that
    // sorts lowest in the language, which need not be byte 0; the integer part and record id from
    // byte 7 on get plain zeros.
    lang.Key.PadKeyLow(low.data(), 2);
    EXPECT_EQ(low[1], 'a');
    for (size_t i = 2; i < 7; ++i)
        EXPECT_EQ(low[i], map[0]) << i;
    for (size_t i = 7; i < low.size(); ++i)
        EXPECT_EQ(low[i], 0) << i;
    auto high = lang.StringKey("ab");
    lang.Key.PadKeyHigh(high.data(), 2);
    // Byte 6 is the last of the string part and takes the highest sorting character, while byte 7
    // starts the integer part and takes FF.
    EXPECT_EQ(high[6], map[255]);
    EXPECT_EQ(high[7], 0xFF);
    // Low and high bracket every key that starts with "a".
    auto ax = lang.StringKey("azz", 5);
    EXPECT_LT(lang.Compare(low, ax), 0);
    EXPECT_GT(lang.Compare(high, ax), 0);
}

TEST(Key, CharacterMapsFollowTheCollation)
{
    uint8_t map[256];
    // Language 0 has no collation of its own, so each byte maps to itself.
    GetCharMap(0, 0, map);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(map[i], i);
    GetCharMap(0x0419, 0, map);
    // The map lists characters in sorting order, so a character's index in it is its rank.
    auto pos = [&](uint8_t c) { return std::find(map, map + 256, c) - map; };
    EXPECT_LT(pos(0xE0), pos(0xE1)); // а before б
    EXPECT_LT(pos(0xE5), pos(0xB8)); // е before ё
    EXPECT_LT(pos(0xB8), pos(0xE6)); // ё before ж
    EXPECT_LT(pos('z'), pos(0xE0));  // Latin before Cyrillic
    // Counted after the first request for this pair and compared with itself, because the list is
    // shared and may hold entries from other tests.
    size_t entries = TLanguageCharMapsList::Instance().EntryCount();
    GetCharMap(0x0419, 0, map);
    EXPECT_EQ(TLanguageCharMapsList::Instance().EntryCount(), entries) << "built once per pair";
}

TEST(Key, StatusKeyIsStatusThenRecordId)
{
    // The status is byte 0 and the record id is the little-endian 2 at bytes 5 to 8. The id is
    // stored high byte first with its sign bit flipped, giving the key 01 80 00 00 02.
    uint8_t record[9] = {1, 5, 0, 0, 0, 2, 0, 0, 0};
    uint8_t key[5];
    BuildStatusKey(record, key);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(key[1], 0x80);
    EXPECT_EQ(key[4], 2);
}

TEST(Key, KeyLengthLimits)
{
    auto fields = Layout({{ft::String, 250},
                          {ft::String, 250},
                          {ft::String, 250},
                          {ft::String, 250},
                          {ft::String, 30},
                          {ft::Blob, 0},
                          {ft::Integer, 0}});
    uint8_t count = 0;
    std::vector<uint16_t> four{1, 2, 3, 4};
    // Each String of 250 takes 252 key bytes, and four of them make 1008.
    EXPECT_EQ(ComputeKeyLength(four, fields, true, count, "T", "I"), 1008);
    EXPECT_EQ(count, 4);
    std::vector<uint16_t> stopsAtZero{7, 0, 1};
    // The 0 ends the list, so field 1 behind it is ignored: 5 bytes for the Integer plus 4 for the
    // record id of a non-unique key.
    EXPECT_EQ(ComputeKeyLength(stopsAtZero, fields, false, count, "T", "I"), 9);
    EXPECT_EQ(count, 1);
    struct Case {
        std::vector<uint16_t> numbers;
        uint16_t code;
    };
    // The fifth string would add 32 bytes to 1008, and 1040 is over the limit. An empty field list
    // reports the same error, while a Blob is refused for its type even behind a valid Integer.
    for (const Case &c : {Case{{1, 2, 3, 4, 5}, err::InvalidKeySize}, Case{{}, err::InvalidKeySize},
                          Case{{7, 6}, err::InvalidIndexFieldType}}) {
        try {
            ComputeKeyLength(c.numbers, fields, true, count, "T", "I");
            // Reached only when the call above did not throw.
            ADD_FAILURE() << "no error for " << c.code;
        } catch (const ETabulaEngineError &e) {
            EXPECT_EQ(e.Code(), c.code);
        }
    }
}

} // namespace
} // namespace tabula
