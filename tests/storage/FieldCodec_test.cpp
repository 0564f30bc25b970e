/*
 * Stores values into a raw record image and fetches them back, covering what each field type does
 * to its value on the way. A slot is a null flag byte followed by the value, and the tests look at
 * both directly as well as through the fetch. The fixture lays the fields out by validation first,
 * since the offsets used everywhere come from there. The image starts as zeros and keeps earlier
 * stores within a test, which several tests rely on.
 */
#include "storage/FieldCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "os/LittleEndian.h"
#include "storage/DataFileTestUtil.h"
#include "storage/FieldValidation.h"
#include "storage/Record.h"

namespace tabula {
namespace {

using testing::CodeOf;
using testing::Field;

// A record with one field of every kind, laid out as a table would be.
class FieldCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TFieldDef upper = Field(3, "Upper", ft::String, 8);
        upper.CharCase = fcc::Upper;
        TFieldDef lower = Field(4, "Lower", ft::String, 8);
        lower.CharCase = fcc::Lower;
        defs = {Field(1, "ID", ft::Integer, 0, fst::AutoInc),
                Field(2, "Word", ft::String, 6),
                upper,
                lower,
                Field(5, "Memo", ft::Blob),
                Field(6, "Flag", ft::Boolean),
                Field(7, "Small", ft::SmallInt),
                Field(8, "Int", ft::Integer),
                Field(9, "Real", ft::Float),
                Field(10, "Money", ft::Bcd),
                Field(11, "Raw", ft::Bytes, 3),
                Field(12, "Time", ft::Time),
                Field(13, "Stamp", ft::DateTime),
                Field(14, "Word16", ft::Word),
                Field(15, "Int32", ft::Integer32),
                Field(16, "Ext", ft::Extended),
                Field(17, "Var", ft::VarBytes, 5),
                Field(18, "Day", ft::Date)};
        ValidateFieldDefs("T.DAT", defs);
        size_t length = kRecordHeaderSize;
        // The record header plus, for each field with a slot, one flag byte and its physical
        // length. The auto-increment field is kept in the header and adds nothing.
        for (const TFieldDef &d : defs)
            if (d.HasSlot())
                length += d.PhysicalLength + 1u;
        image.assign(length, 0);
    }

    const TFieldDef &Def(const char *name)
    {
        for (const TFieldDef &d : defs)
            if (d.Name == name)
                return d;
        // A misspelt field name ends the test here, before a wrong slot can be examined.
        throw std::runtime_error(name);
    }
    void Store(const char *name, const void *value, const TFieldStoreOptions &o = {})
    {
        StoreFieldValue(image.data(), image.size(), Def(name), static_cast<const uint8_t *>(value), o);
    }
    std::string StoredText(const char *name)
    {
        const TFieldDef &d = Def(name);
        // Skips the flag byte and reads up to the terminating zero, so leftover bytes behind it do
        // not show.
        return std::string(reinterpret_cast<const char *>(&image[d.Offset + 1]));
    }
    uint8_t Flag(const char *name) { return image[Def(name).Offset]; }

    std::vector<TFieldDef> defs;
    std::vector<uint8_t> image;
};

TEST_F(FieldCodecTest, StringsAreCutTrimmedAndCased)
{
    struct Case {
        const char *field, *given, *stored;
        uint8_t flag;
    } cases[] = {
        {"Word", "apple", "apple", 1},
        {"Word", "apple   ", "apple", 1},
        {"Word", "abcdefgh", "abcdef", 1}, // size 6
        {"Word", "abcde  x", "abcde", 1},  // cut first, then trimmed
        {"Word", "      ", "", 0},
        {"Word", "", "", 0},
        {"Upper", "MixEd \xe9", "MIXED \xc9", 1},
        {"Lower", "MixEd \xc9", "mixed \xe9", 1},
    };
    for (const Case &c : cases) {
        Store(c.field, c.given);
        EXPECT_EQ(StoredText(c.field), c.stored) << c.given;
        EXPECT_EQ(Flag(c.field), c.flag) << c.given;
    }
}

TEST_F(FieldCodecTest, StringKeepsBytesAfterItsTerminator)
{
    Store("Word", "abcdef");
    // The slot now reads a, b, zero, d, e, f: only the third letter gave way to the terminator.
    Store("Word", "ab");
    const TFieldDef &d = Def("Word");
    EXPECT_EQ(image[d.Offset + 1 + 2], 0);
    EXPECT_EQ(image[d.Offset + 1 + 3], 'd');
    Store("Word", "    "); // a blank string is NULL: value bytes zero
    for (int i = 0; i < d.PhysicalLength; ++i)
        EXPECT_EQ(image[d.Offset + 1 + i], 0) << i;
}

TEST_F(FieldCodecTest, BooleansAreZeroOrOne)
{
    struct Case {
        int16_t given, stored;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}};
    for (const Case &c : cases) {
        uint8_t v[2];
        PutI16(v, c.given);
        Store("Flag", v);
        EXPECT_EQ(GetI16(&image[Def("Flag").Offset + 1]), c.stored) << c.given;
        // False is a value and not NULL, so the flag is 1 for a given 0 as well.
        EXPECT_EQ(Flag("Flag"), 1);
    }
}

TEST_F(FieldCodecTest, EveryTypeRoundTrips)
{
    for (const TFieldDef &d : defs) {
        // Strings are trimmed and need a terminator, so an arbitrary byte pattern would not come
        // back unchanged. Word is tested separately below.
        if (d.IsString())
            continue;
        std::vector<uint8_t> in(NativeValueSize(d));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = uint8_t(0x11 * (i + 1));
        if (d.FieldType == ft::Boolean)
            PutI16(in.data(), 1);
        if (d.IsBlob())
            PutI32(in.data(), 4096);
        Store(d.Name.c_str(), in.data());
        // Filled with a marker first, so bytes the fetch fails to write stand out.
        std::vector<uint8_t> out(in.size(), 0xEE);
        ASSERT_TRUE(FetchFieldValue(image.data(), image.size(), d, out.data())) << d.Name;
        EXPECT_EQ(out, in) << d.Name;

        Store(d.Name.c_str(), nullptr);
        bool has = FetchFieldValue(image.data(), image.size(), d, out.data());
        EXPECT_EQ(has, d.IsAutoInc()) << d.Name; // an auto-increment field is never NULL
        if (!has) {
            // A NULL field still clears the caller's whole buffer, so nothing of the previous
            // fetch remains.
            EXPECT_EQ(out, std::vector<uint8_t>(in.size(), 0)) << d.Name;
        }
    }
    char word[7] = "zebra";
    Store("Word", word);
    char back[7] = {};
    ASSERT_TRUE(FetchFieldValue(image.data(), image.size(), Def("Word"), reinterpret_cast<uint8_t *>(back)));
    EXPECT_STREQ(back, "zebra");
}

TEST_F(FieldCodecTest, AutoIncrementIsTheRecordId)
{
    uint8_t v[4];
    PutI32(v, 4242);
    Store("ID", v);
    EXPECT_EQ(RecordId(image.data()), 4242);
    // Storing NULL is ignored here: the ID in the record header stays 4242.
    Store("ID", nullptr);
    EXPECT_EQ(RecordId(image.data()), 4242);
}

TEST_F(FieldCodecTest, BlobNullKeepsItsChangeNumber)
{
    const TFieldDef &d = Def("Memo");
    uint8_t *slot = &image[d.Offset + 1];
    // Put straight into the slot, as storing a BLOB value sets only the reference. NULL then
    // clears the flag and the reference, and this number has to outlive both.
    PutI32(slot + kBlobSlotChangeNumberPart, 77);
    uint8_t v[4];
    PutI32(v, 1024);
    Store("Memo", v);
    EXPECT_EQ(Flag("Memo"), 1);
    EXPECT_EQ(GetI32(slot), 1024);
    Store("Memo", nullptr);
    EXPECT_EQ(Flag("Memo"), 0);
    EXPECT_EQ(GetI32(slot), 0);
    EXPECT_EQ(GetI32(slot + kBlobSlotChangeNumberPart), 77);
}

TEST_F(FieldCodecTest, BlobReferenceHasAValueOnlyWithData)
{
    TFieldStoreOptions o;
    // Decides for negative references whether there is anything behind them: -3 has data and gets
    // a set flag, -4 has none and becomes NULL. In the test above a positive reference needed no
    // such callback.
    o.BlobReferenceHasData = [](int32_t ref) { return ref == -3; };
    uint8_t v[4];
    PutI32(v, -3);
    Store("Memo", v, o);
    EXPECT_EQ(Flag("Memo"), 1);
    PutI32(v, -4);
    Store("Memo", v, o);
    EXPECT_EQ(Flag("Memo"), 0);
    PutI32(v, 0);
    Store("Memo", v, o);
    EXPECT_EQ(Flag("Memo"), 0);
}

TEST_F(FieldCodecTest, NotStoredFieldsAreSkippedUnlessAsked)
{
    TFieldDef d = Def("Int");
    d.NotStored = true;
    uint8_t v[4] = {1, 2, 3, 4};
    StoreFieldValue(image.data(), image.size(), d, v);
    // The image began as zeros, so a flag still at 0 means the store left the slot alone.
    EXPECT_EQ(image[d.Offset], 0);
    TFieldStoreOptions o;
    o.IncludeNotStored = true;
    StoreFieldValue(image.data(), image.size(), d, v, o);
    EXPECT_EQ(image[d.Offset], 1);
}

TEST_F(FieldCodecTest, SlotBeyondTheImageIsRefused)
{
    TFieldDef d = Def("Day");
    uint8_t v[4] = {};
    // Day is the last field, so an image shorter by one byte cuts into its slot. Storing and
    // fetching both refuse.
    EXPECT_EQ(CodeOf([&] { StoreFieldValue(image.data(), image.size() - 1, d, v); }), err::RecordsCorrupt);
    EXPECT_EQ(CodeOf([&] { FetchFieldValue(image.data(), image.size() - 1, d, v); }), err::RecordsCorrupt);

    // A damaged definition that gives a BLOB or a boolean too short a value
    // still may not reach past the image.
    for (uint8_t type : {ft::Blob, ft::Boolean}) {
        TFieldDef last = Def("Day");
        last.FieldType = type;
        last.PhysicalLength = 1;
        // By its own definition the slot just fits: flag in the second-last byte, one value byte
        // in the last. A boolean needs two value bytes and a BLOB reference four, so the check
        // must go by the type. Storing NULL clears those bytes and is refused too.
        last.Offset = uint16_t(image.size() - 2);
        uint8_t one[4] = {1, 0, 0, 0};
        EXPECT_EQ(CodeOf([&] { StoreFieldValue(image.data(), image.size(), last, one); }), err::RecordsCorrupt)
            << int(type);
        EXPECT_EQ(CodeOf([&] { StoreFieldValue(image.data(), image.size(), last, nullptr); }), err::RecordsCorrupt)
            << int(type);
    }
}

} // namespace
} // namespace tabula
