/*
 * Checks the validation that a table definition and its field list go through before use. Most
 * cases pass through ValidateCode, which turns a thrown error into its code, with 0 for an
 * accepted definition. Tests that look at what validation writes back, such as trimmed names and
 * slot offsets, call ValidateFieldDefs on their own vector instead. Validity texts are tried on
 * IsValidityTextValid by type, then once in each slot through the whole validation.
 */
#include "storage/FieldValidation.h"

#include <gtest/gtest.h>

#include "storage/DataFileTestUtil.h"

namespace tabula {
namespace {

using testing::CodeOf;
using testing::Field;

// The fields come in by value, so nothing validation changes in them reaches the caller.
// ChecksComeInTheirOrder depends on this, as it passes one vector again and again.
uint16_t ValidateCode(const TTableDefinition &table, std::vector<TFieldDef> defs)
{
    return CodeOf([&] { ValidateTableDefinition("T.DAT", table, defs); });
}

// One valid field, so that the table settings alone decide the result.
std::vector<TFieldDef> OneString() { return {Field(1, "Word", ft::String, 20)}; }

TEST(FieldValidation, TableLevelLimits)
{
    // Limits are tried on both sides. The password counts after trimming: " 0123456789abcde " has
    // 17 characters as written but 15 trimmed, and passes. A sort order is judged together with
    // its language: 1 is accepted for 0x0407 and refused for 0x0419.
    struct Case {
        const char *what;
        TTableDefinition table;
        uint16_t code;
    } cases[] = {
        {"plain table", {}, 0},
        {"encrypted, no password", {.Encrypted = true, .Password = ""}, err::InvalidPassword},
        {"encrypted, blank password", {.Encrypted = true, .Password = "   "}, err::InvalidPassword},
        {"encrypted, 16 characters", {.Encrypted = true, .Password = "0123456789abcdef"}, err::InvalidPassword},
        {"encrypted, 15 characters", {.Encrypted = true, .Password = " 0123456789abcde "}, 0},
        {"unlisted language", {.LanguageID = 0x7F7F}, err::LanguageNotAvailable},
        {"Russian", {.LanguageID = 0x0419}, 0},
        {"German phone book", {.LanguageID = 0x0407, .SortID = 1}, 0},
        {"Russian with a second sort order", {.LanguageID = 0x0419, .SortID = 1}, err::LanguageNotAvailable},
        {"33 secondary indexes", {.SecondaryIndexCount = 33}, err::IndexLimits},
        {"32 secondary indexes", {.SecondaryIndexCount = 32}, 0},
        {"block size 63", {.BlobBlockSize = 63}, err::BlobFieldsOrBlockSize},
        {"block size 64", {.BlobBlockSize = 64}, 0},
        {"block size beyond 16 bits", {.BlobBlockSize = 65536}, err::BlobFieldsOrBlockSize},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ValidateCode(c.table, OneString()), c.code) << c.what;
}

TEST(FieldValidation, FieldCountLimit)
{
    std::vector<TFieldDef> defs;
    // Numbers and names all differ, so the count is the only fault. Removing the last field leaves
    // 1024, which is still accepted.
    for (int i = 1; i <= 1025; ++i)
        defs.push_back(Field(uint16_t(i), "F" + std::to_string(i), ft::Integer));
    EXPECT_EQ(ValidateCode({}, defs), err::FieldLimits);
    defs.pop_back();
    EXPECT_EQ(ValidateCode({}, defs), 0);
}

TEST(FieldValidation, ChecksComeInTheirOrder)
{
    // Every table-level fault at once, and a faulty field: the password is
    // reported first; then, fault by fault removed, the next in line.
    TTableDefinition t{.LanguageID = 0x7F7F, .Encrypted = true, .BlobBlockSize = 10, .SecondaryIndexCount = 40};
    // The copies share one name and one number, which are faults too, but the field count is
    // reported before any field is looked at. Cutting the list to one field removes the count
    // fault and the duplicates together.
    std::vector<TFieldDef> defs(1025, Field(1, "1bad", ft::Unknown, 251));
    EXPECT_EQ(ValidateCode(t, defs), err::InvalidPassword);
    t.Password = "pw";
    EXPECT_EQ(ValidateCode(t, defs), err::LanguageNotAvailable);
    t.LanguageID = 0;
    EXPECT_EQ(ValidateCode(t, defs), err::FieldLimits);
    defs.resize(1);
    EXPECT_EQ(ValidateCode(t, defs), err::IndexLimits);
    t.SecondaryIndexCount = 0;
    EXPECT_EQ(ValidateCode(t, defs), err::BlobFieldsOrBlockSize);
    t.BlobBlockSize = 512;
    EXPECT_EQ(ValidateCode(t, defs), err::InvalidFieldName);
    defs[0].Name = "Ok";
    // The bad text goes in while the type is still Unknown, which shows that the type is checked
    // before the validity texts.
    defs[0].MinValue = "x";
    EXPECT_EQ(ValidateCode(t, defs), err::InvalidFieldDef);
    // Size stays at 251, which an Integer ignores, so the only fault left is that "x" is not a
    // number.
    defs[0].FieldType = ft::Integer;
    EXPECT_EQ(ValidateCode(t, defs), err::InvalidValidityCheck);
    defs[0].MinValue = "-5";
    EXPECT_EQ(ValidateCode(t, defs), 0);
}

TEST(FieldValidation, FieldNames)
{
    // Duplicates are found after trimming and without regard to case, so "Word" and " word "
    // collide. A first byte above 0x7F is not refused as such: 0x81 and 0xC0 pass, 0x80 does not.
    // The literal is split after \x81 because the b and c that follow would be read as more hex
    // digits.
    struct Case {
        std::vector<std::string> names;
        uint16_t code;
    } cases[] = {
        {{"1Word"}, err::InvalidFieldName},
        {{""}, err::InvalidFieldName},
        {{"    "}, err::InvalidFieldName},
        {{"_Word"}, err::InvalidFieldName},
        {{"Word", "WORD"}, err::InvalidFieldName},
        {{"Word", " word "}, err::InvalidFieldName},
        {{"\x81"
          "bc"},
         0},
        {{"\xC0\xC1"}, 0},
        {{"\x80"
          "x"},
         err::InvalidFieldName},
        {{"\xFF"
          "x"},
         0}, // upper-cases to 0x9F in windows-1252
        {{"Word", "Words"}, 0},
    };
    for (const Case &c : cases) {
        std::vector<TFieldDef> defs;
        for (size_t i = 0; i < c.names.size(); ++i)
            defs.push_back(Field(uint16_t(i + 1), c.names[i], ft::Integer));
        EXPECT_EQ(ValidateCode({}, defs), c.code) << c.names.back();
    }
}

TEST(FieldValidation, NamesCompareUnderTheTableLocale)
{
    // Cyrillic capital and small Io in windows-1251; unrelated signs in 1252.
    auto defs = [] { return std::vector<TFieldDef>{Field(1, "\xA8x", ft::Integer), Field(2, "\xB8X", ft::Integer)}; };
    EXPECT_EQ(ValidateCode({.LanguageID = 0x0419}, defs()), err::InvalidFieldName);
    EXPECT_EQ(ValidateCode({}, defs()), 0);
}

TEST(FieldValidation, NamesAreTrimmedAndCut)
{
    std::vector<TFieldDef> defs = {Field(1, "  Word  ", ft::String, 5),
                                   Field(2, "A" + std::string(40, 'b'), ft::Integer)};
    ValidateFieldDefs("T.DAT", defs);
    EXPECT_EQ(defs[0].Name, "Word");
    EXPECT_EQ(defs[1].Name, "A" + std::string(29, 'b'));
}

TEST(FieldValidation, TypesAndSizes)
{
    // The limit of 250 holds for types whose length comes from the size. An Integer passes with
    // 251 because its size plays no part.
    struct Case {
        const char *what;
        std::vector<TFieldDef> defs;
        uint16_t code;
    } cases[] = {
        {"type 0", {Field(1, "A", ft::Unknown)}, err::InvalidFieldDef},
        {"string size 251", {Field(1, "A", ft::String, 251)}, err::InvalidFieldDef},
        {"bytes size 251", {Field(1, "A", ft::Bytes, 251)}, err::InvalidFieldDef},
        {"varbytes size 251", {Field(1, "A", ft::VarBytes, 251)}, err::InvalidFieldDef},
        {"string size 250", {Field(1, "A", ft::String, 250)}, 0},
        {"integer with a size", {Field(1, "A", ft::Integer, 251)}, 0},
        {"same field number twice", {Field(1, "A", ft::Integer), Field(1, "B", ft::Integer)}, err::InvalidFieldDef},
    };
    for (Case &c : cases)
        EXPECT_EQ(ValidateCode({}, c.defs), c.code) << c.what;
}

TEST(FieldValidation, LayoutOfSlots)
{
    // Decimals mean something for Bcd, where they end up in PhysicalDecimals. On the Float below,
    // both Decimals and NotStored are set only to see them reset.
    TFieldDef bcd = Field(4, "Amount", ft::Bcd);
    bcd.Decimals = 2;
    TFieldDef flt = Field(5, "Ratio", ft::Float);
    flt.Decimals = 3;
    flt.NotStored = true;
    std::vector<TFieldDef> defs = {Field(1, "ID", ft::Integer, 0, fst::AutoInc),
                                   Field(2, "Word", ft::String, 10),
                                   Field(3, "Empty", ft::String, 0),
                                   bcd,
                                   flt,
                                   Field(6, "N", ft::Integer, 9)};
    ValidateFieldDefs("T.DAT", defs);
    // Slots follow one another from offset 5. The auto-increment ID takes just its 4 bytes, 5 + 4
    // = 9; the others take their physical length and one byte more: 9 + 11 + 1 = 21, 21 + 1 + 1 =
    // 23, 23 + 8 + 1 = 32, 32 + 8 + 1 = 41.
    EXPECT_EQ(defs[0].Offset, 5);
    EXPECT_EQ(defs[1].Offset, 9);
    EXPECT_EQ(defs[1].PhysicalLength, 11);
    EXPECT_EQ(defs[2].Offset, 21);
    EXPECT_EQ(defs[2].PhysicalLength, 1);
    EXPECT_EQ(defs[3].Offset, 23);
    EXPECT_EQ(defs[3].PhysicalDecimals, 2);
    EXPECT_EQ(defs[4].Offset, 32);
    EXPECT_EQ(defs[4].Decimals, 0);
    EXPECT_FALSE(defs[4].NotStored);
    EXPECT_EQ(defs[5].Offset, 41);
    // The declared size of 9 is dropped, as the type fixes the length.
    EXPECT_EQ(defs[5].Size, 0);
}

TEST(FieldValidation, ValidityTextsPerType)
{
    // Keywords match in any case but depend on the type: "now" fits DateTime and not Date. A
    // DateTime may hold a time alone, while a Date refuses one. Whole-number types are tried at
    // the edge of their range, so 32768 fails for SmallInt, and decimals need a point, not a
    // comma.
    struct Case {
        uint8_t type;
        const char *text;
        bool valid;
    } cases[] = {
        {ft::String, "anything", true},
        {ft::Bytes, "anything", true},
        {ft::Integer, "", true},
        {ft::Date, "date", true},
        {ft::Date, "2024-02-29", true},
        {ft::Date, "29.02.2024", true},
        {ft::Date, "2023-02-29", false},
        {ft::Date, "now", false},
        {ft::Date, "12:00", false},
        {ft::Time, "TIME", true},
        {ft::Time, "23:59:59.999", true},
        {ft::Time, "24:00", false},
        {ft::DateTime, "Now", true},
        {ft::DateTime, "DATE", true},
        {ft::DateTime, "2024-01-31 08:15", true},
        {ft::DateTime, "08:15", true},
        {ft::DateTime, "2024-01-32", false},
        {ft::Boolean, "True", true},
        {ft::Boolean, "fALSE", true},
        {ft::Boolean, "1", false},
        {ft::SmallInt, "-32768", true},
        {ft::SmallInt, "32768", false},
        {ft::SmallInt, "1.5", false},
        {ft::Integer, "-2147483648", true},
        {ft::Integer, "2147483648", false},
        {ft::Integer, "12abc", false},
        {ft::Word, "65535", true},
        {ft::Word, "-1", false},
        {ft::Float, "-1.5e3", true},
        {ft::Float, "1,5", false},
        {ft::Float, "nan", false},
        {ft::Bcd, "922337203685477", true},
        {ft::Bcd, "1e16", false},
        {ft::Bcd, "12.3456", true},
        {ft::Extended, "whatever", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidityTextValid(c.type, c.text), c.valid) << int(c.type) << " '" << c.text << "'";

    for (const char *slot : {"min", "max", "default"}) {
        // A fresh field on each pass keeps the bad text in one slot only, so a slot that
        // validation skipped would show up as code 0.
        TFieldDef d = Field(1, "B", ft::Boolean);
        (std::string(slot) == "min" ? d.MinValue : std::string(slot) == "max" ? d.MaxValue : d.DefaultValue) = "yes";
        EXPECT_EQ(ValidateCode({}, {d}), err::InvalidValidityCheck) << slot;
    }
}

} // namespace
} // namespace tabula
