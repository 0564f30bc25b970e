/*
 * Checks how a field's type and declared size give its length in a record, and how a field
 * definition maps to its fixed byte image. The image tests encode a TFieldDef, look at single
 * bytes by absolute offset and then decode the same bytes, so a mistake made alike in both
 * directions still shows in the byte checks.
 */
#include "storage/FieldDefs.h"

#include <gtest/gtest.h>

namespace tabula {
namespace {

TEST(FieldDefs, PhysicalLengthPerType)
{
    struct Case {
        // Strings take one byte more than their size, so 250 gives 251 and an empty string still
        // takes 1. Bytes, VarBytes and type 40 take the size as it stands.
        uint8_t type, size, length;
    } cases[] = {
        {ft::String, 10, 11},  {ft::String, 0, 1},     {ft::String, 250, 251}, {ft::Date, 0, 4},  {ft::Blob, 0, 8},
        {ft::Boolean, 0, 2},   {ft::SmallInt, 0, 2},   {ft::Integer, 0, 4},    {ft::Float, 0, 8}, {ft::Bcd, 0, 8},
        {ft::Bytes, 17, 17},   {ft::Time, 0, 4},       {ft::DateTime, 0, 8},   {ft::Word, 0, 2},  {ft::Integer32, 0, 4},
        {ft::Extended, 0, 10}, {ft::VarBytes, 33, 33}, {40, 12, 12},
    };
    // The casts to int make the message print numbers, since a uint8_t streams as a character.
    for (const Case &c : cases)
        EXPECT_EQ(PhysicalLengthOf(c.type, c.size), c.length) << int(c.type) << "/" << int(c.size);
}

TEST(FieldDefs, EncodeDecodeAtTheDocumentedOffsets)
{
    TFieldDef d;
    // Both bytes differ, so a swapped byte order would show: 0x03 has to come first.
    d.FieldNumber = 0x0203;
    d.Name = "Word";
    d.Description = "the entry";
    d.FieldType = ft::String;
    d.Size = 50;
    d.PhysicalLength = 51;
    d.Offset = 0x0109;
    d.Required = true;
    d.CharCase = fcc::Upper;
    d.MinValue = "a";
    d.MaxValue = "zz";
    d.DefaultValue = "m";
    TFieldDefImage img = EncodeFieldDef(d);

    EXPECT_EQ(img[0], 0x03);
    EXPECT_EQ(img[1], 0x02);
    EXPECT_EQ(img[2], 4);
    EXPECT_EQ(img[3], 'W');
    EXPECT_EQ(img[33], 9);
    EXPECT_EQ(img[84], ft::String);
    EXPECT_EQ(img[86], 50);
    EXPECT_EQ(img[88], 51);
    EXPECT_EQ(img[90], 0x09);
    EXPECT_EQ(img[91], 0x01);
    EXPECT_EQ(img[92], 1);
    EXPECT_EQ(img[93], 2);
    EXPECT_EQ(img[94], 1);
    EXPECT_EQ(img[95], 'a');
    // The three validity texts each take a length byte and 50 bytes of room: 94 + 51 = 145, and
    // 145 + 51 = 196.
    EXPECT_EQ(img[145], 2);
    EXPECT_EQ(img[196], 1);
    EXPECT_EQ(img[197], 'm');

    TFieldDef back = DecodeFieldDef(img.data());
    EXPECT_EQ(back.FieldNumber, d.FieldNumber);
    EXPECT_EQ(back.Name, "Word");
    EXPECT_EQ(back.Description, "the entry");
    EXPECT_EQ(back.Offset, d.Offset);
    EXPECT_TRUE(back.Required);
    EXPECT_EQ(back.CharCase, fcc::Upper);
    EXPECT_EQ(back.MaxValue, "zz");
    EXPECT_EQ(back.DefaultValue, "m");
}

TEST(FieldDefs, DamagedTextLengthsAreClampedAndReservedBytesKept)
{
    TFieldDefImage img{};
    img[fdo::Name] = 200; // beyond the 30-byte room
    img[300] = 0xAB;      // reserved
    TFieldDef d = DecodeFieldDef(img.data());
    EXPECT_EQ(d.Name.size(), kMaxFieldNameLength);
    d.Name = "X";
    // Encoding into an existing image must write only the bytes it owns, or the 0xAB at 300 would
    // be lost.
    EncodeFieldDef(d, img.data());
    EXPECT_EQ(img[300], 0xAB);
    EXPECT_EQ(img[fdo::Name], 1);
}

} // namespace
} // namespace tabula
