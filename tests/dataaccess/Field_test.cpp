/*
 * Checks how each kind of field converts, limits and stores its values. The fixture keeps a record
 * in insert state so that the fields can be written; text and typed values go in and are read back
 * as text, numbers or the raw bytes of the record. Refused values must name the field and leave it
 * unchanged. The last parts check that each field type has a class and that BLOB contents follow
 * posting and cancelling.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dataaccess/DataConsts.h"
#include "dataaccess/TestSupport.h"

using namespace platform;
using namespace testdata;

namespace {

std::vector<TFieldDef> AllKinds()
{
    return {Def("Key", ftString, 10), Def("S", ftString, 5), Def("W", ftWideString, 6), Def("Sm", ftSmallint),
            Def("I", ftInteger),      Def("Wd", ftWord),     Def("L", ftLargeint),      Def("F", ftFloat),
            Def("C", ftCurrency),     Def("Bcd", ftBCD, 4),  Def("B", ftBoolean),       Def("D", ftDate),
            Def("T", ftTime),         Def("DT", ftDateTime), Def("By", ftBytes, 4),     Def("VB", ftVarBytes, 4),
            Def("Blob", ftBlob),      Def("Memo", ftMemo),   Def("G", ftGuid, 38)};
}

class FieldValues : public ::testing::Test {
protected:
    TMemDataSet ds{AllKinds()};
    void SetUp() override
    {
        // Fields can be written only in an edit state, so every test starts inside an insert that
        // it need not post. The key is filled, and the other fields start as null.
        ds.Open();
        ds.Append();
        ds.FieldByName("Key").SetAsString("k");
    }
};

TEST_F(FieldValues, EachKindTakesTextAndGivesItBackInItsOwnForm)
{
    struct Case {
        const char *field;
        std::string input, output;
    };
    // Some rows write the same field twice, and each value replaces the one before. The wide
    // string is cut to 6 characters, not bytes. Fixed bytes are padded with zeros to their size of
    // 4, while variable bytes keep their length of 3. A time shows milliseconds only when it has
    // some.
    const Case cases[] = {
        {"S", "abcdefgh", "abcde"}, // cut to the field's size
        {"W", "Яблоко!", "Яблоко"},
        {"Sm", "-32768", "-32768"},
        {"I", " 42 ", "42"},
        {"Wd", "65535", "65535"},
        {"L", "-9000000000", "-9000000000"},
        {"F", "2.5", "2.5"},
        {"C", "19.99", "19.99"},
        {"Bcd", "12.3456", "12.3456"},
        {"Bcd", "-0.5", "-0.5"},
        {"B", "t", "True"},
        {"B", "0", "False"},
        {"D", "2026-12-22", "2026-12-22"},
        {"D", "0001-01-01", "0001-01-01"},
        {"T", "13:05", "13:05:00"},
        {"T", "23:59:59.999", "23:59:59.999"},
        {"DT", "1899-12-30 06:00:00", "1899-12-30 06:00:00"},
        {"DT", "2000-02-29 12:34:56.789", "2000-02-29 12:34:56.789"},
        {"By", "ab", std::string("ab\0\0", 4)},
        {"VB", "xyz", "xyz"},
        {"Blob", std::string("a\0b", 3), std::string("a\0b", 3)}, // BLOBs are bytes, zeros included
        {"Memo", "line one\r\nline two", "line one\r\nline two"},
    };
    for (const Case &c : cases) {
        TField &f = ds.FieldByName(c.field);
        f.SetAsString(c.input);
        EXPECT_EQ(f.AsString(), c.output) << c.field << " <- " << c.input;
        EXPECT_FALSE(f.IsNull()) << c.field;
        EXPECT_TRUE(f.Modified()) << c.field;
    }
}

TEST_F(FieldValues, ValuesOutsideAKindAreRefusedWithTheFieldNamed)
{
    struct Case {
        const char *field, *input, *message;
    };
    // Text that cannot be read as the type and numbers outside its range give different messages:
    // "12x" is no integer, whereas 32768 is one but is 1 too large for a smallint.
    const Case cases[] = {
        {"Sm", "32768", "32768 is not a valid value for field 'Sm'. The allowed range is -32768 to 32767"},
        {"Wd", "-1", "-1 is not a valid value for field 'Wd'. The allowed range is 0 to 65535"},
        {"I", "12x", "'12x' is not a valid integer value for field 'I'"},
        {"F", "1e999", "'1e999' is not a valid floating point value for field 'F'"},
        {"B", "maybe", "'maybe' is not a valid boolean value for field 'B'"},
        {"D", "2026-02-30", "'2026-02-30' is not a valid date and time value for field 'D'"},
        {"T", "25:00", "'25:00' is not a valid date and time value for field 'T'"},
        {"Bcd", "1e300", "Value of field 'Bcd' is out of range"},
    };
    for (const Case &c : cases) {
        TField &f = ds.FieldByName(c.field);
        try {
            f.SetAsString(c.input);
            ADD_FAILURE() << c.field << " took " << c.input;
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // The fields have been null since the append, so a value here would mean that part of the
        // refused input had been stored.
        EXPECT_TRUE(f.IsNull()) << c.field << ": a refused value leaves the field as it was";
    }
}

TEST_F(FieldValues, TypedAccessorsConvertAndNullReadsAsZero)
{
    TField &i = ds.FieldByName("I");
    EXPECT_TRUE(i.IsNull());
    EXPECT_EQ(i.AsInteger(), 0);
    EXPECT_EQ(i.AsString(), "");
    EXPECT_TRUE(VarIsNull(i.AsVariant()));
    // The fraction is rounded, not cut off: 2.6 becomes 3.
    i.SetAsFloat(2.6);
    EXPECT_EQ(i.AsInteger(), 3);
    i.SetAsVariant(TVariant{int64_t(-7)});
    EXPECT_EQ(std::get<int64_t>(i.AsVariant()), -7);
    i.Clear();
    EXPECT_TRUE(i.IsNull());

    TField &d = ds.FieldByName("D");
    // The 0.75 stands for 18:00, three quarters of a day, and is dropped.
    d.SetAsDateTime(EncodeDate(2026, 12, 22) + 0.75); // a date keeps no time
    EXPECT_DOUBLE_EQ(d.AsDateTime(), EncodeDate(2026, 12, 22));
    TField &dt = ds.FieldByName("DT");
    dt.SetAsDateTime(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 59, 0));
    EXPECT_EQ(dt.AsString(), "1999-12-31 23:59:59");
    TField &t = ds.FieldByName("T");
    t.SetAsDateTime(EncodeTime(6, 30, 0, 0));
    // A time is a fraction of a day: 6.5 hours of 24 are about 0.27083.
    EXPECT_NEAR(t.AsFloat(), 0.2708333333, 1e-9);

    TField &bcd = ds.FieldByName("Bcd");
    bcd.SetAsFloat(1.23456);
    // The value is held as an integer scaled by 10000: 1.23456 becomes 12345.6 and is rounded to
    // 12346.
    EXPECT_EQ(static_cast<TBCDField &>(bcd).AsScaled(), 12346); // four decimals, rounded
    TField &b = ds.FieldByName("B");
    b.SetAsBoolean(true);
    EXPECT_EQ(b.AsInteger(), 1);
    ds.FieldByName("S").SetAsBoolean(true);
    EXPECT_TRUE(ds.FieldByName("S").AsBoolean());

    try {
        (void)ds.FieldByName("B").AsDateTime();
        ADD_FAILURE() << "a boolean read as a date";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), "Cannot access field 'B' as type DateTime");
    }
}

TEST_F(FieldValues, NativeLayoutsAreTheOnesTheDatasetsEncode)
{
    struct Case {
        const char *field;
        int dataSize;
    };
    // Text has room for a terminator: 5 + 1 = 6 for S, (6 + 1) * 2 = 14 for W and 38 + 1 = 39 for
    // G. VB puts 2 length bytes before its 4 data bytes. A BLOB reports 0.
    const Case cases[] = {{"S", 6}, {"W", 14}, {"Sm", 2}, {"I", 4},  {"Wd", 2}, {"L", 8},  {"F", 8},    {"Bcd", 8},
                          {"B", 2}, {"D", 4},  {"T", 4},  {"DT", 8}, {"By", 4}, {"VB", 6}, {"Blob", 0}, {"G", 39}};
    for (const Case &c : cases)
        EXPECT_EQ(ds.FieldByName(c.field).DataSize(), c.dataSize) << c.field;

    ds.FieldByName("D").SetAsString("1899-12-30");
    int32_t day = 0;
    ASSERT_TRUE(ds.FieldByName("D").GetData(&day));
    // Stored dates count days with 0001-01-01 as day 1, which makes 1899-12-30 day 693594.
    EXPECT_EQ(day, 693594);
    ds.FieldByName("DT").SetAsString("0001-01-02 00:00:01");
    double ms = 0;
    ASSERT_TRUE(ds.FieldByName("DT").GetData(&ms));
    // A date with time is stored in milliseconds on the same day count: January 2 is day 2, and
    // one second adds 1000.
    EXPECT_EQ(ms, 2 * 86400000.0 + 1000);
    ds.FieldByName("VB").SetAsString("hi");
    uint8_t vb[6] = {};
    ASSERT_TRUE(ds.FieldByName("VB").GetData(vb));
    // The length comes first, in two bytes with the low byte in front, and the data starts at
    // offset 2.
    EXPECT_EQ(vb[0], 2);
    EXPECT_EQ(vb[1], 0);
    EXPECT_EQ(vb[2], 'h');
}

TEST(FieldFactory, EveryKindOfTheTableGetsAFieldClass)
{
    // The loop runs over the enum values, so a type added between these two ends is checked too.
    for (int t = ftString; t <= ftGuid; ++t) {
        auto f = CreateFieldForType(static_cast<TFieldType>(t), "F", 8);
        ASSERT_NE(f, nullptr) << FieldTypeName(static_cast<TFieldType>(t));
        EXPECT_EQ(f->DataType(), t) << FieldTypeName(static_cast<TFieldType>(t));
        EXPECT_EQ(f->IsBlob(), IsBlobType(static_cast<TFieldType>(t)));
    }
    EXPECT_THROW(CreateFieldForType(ftUnknown, "F", 0), EDatabaseError);
}

class BlobFields : public DictFixture {};

TEST_F(BlobFields, WrittenContentsArePostedAndUnpostedOnesAreDropped)
{
    Fill({"apple"});
    ds.Open();
    // The cast relies on the dataset having created a TBlobField for this column.
    auto &desc = static_cast<TBlobField &>(ds.FieldByName("Description"));
    EXPECT_TRUE(desc.IsNull());
    ds.Edit();
    desc.SetAsString("{\\rtf1 first}");
    EXPECT_TRUE(desc.Modified());
    EXPECT_EQ(desc.BlobSize(), 13);
    ds.Post();
    EXPECT_EQ(desc.AsString(), "{\\rtf1 first}");
    EXPECT_FALSE(desc.Modified());

    ds.Edit();
    desc.SetAsString("changed");
    // Cancel must discard the written contents, so the field shows the text of the last post
    // again.
    ds.Cancel();
    EXPECT_EQ(desc.AsString(), "{\\rtf1 first}");

    ds.Edit();
    desc.Clear();
    EXPECT_TRUE(desc.IsNull()); // the stream knows before the record does
    EXPECT_TRUE(ds.Modified());
    ds.Post();
    EXPECT_TRUE(desc.IsNull());

    // The stream is loaded into a field that was just posted as null, and all 3000 bytes must come
    // back after the post.
    TMemoryStream in(std::string(3000, 'x'));
    ds.Edit();
    desc.LoadFromStream(in);
    ds.Post();
    TMemoryStream out;
    desc.SaveToStream(out);
    EXPECT_EQ(out.AsString(), std::string(3000, 'x'));
    // The last post returned the dataset to browse, where a BLOB refuses writes like other fields.
    EXPECT_THROW(desc.SetAsString("browse"), EDatabaseError);
}

} // namespace
