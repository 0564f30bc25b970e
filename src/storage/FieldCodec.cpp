/*
 * Moves one field's value between a caller's native buffer and a record image. A slot is a flag
 * byte at the field's offset with the value right behind it; an auto-increment field bypasses this
 * and uses the record ID in the image. Both directions check the bytes they need against the image
 * length before touching them, and strings pass through the case mapping on their way in.
 */
#include "storage/FieldCodec.h"

#include <algorithm>
#include <cstring>

#include "errors/EngineError.h"
#include "os/Collation.h"
#include "os/LittleEndian.h"
#include "storage/Record.h"

namespace tabula {

namespace {

void CheckSlot(size_t imageLength, size_t end)
{
    // The end is exclusive, so a slot that finishes exactly with the image passes.
    if (end > imageLength)
        RaiseEngineError(err::RecordsCorrupt);
}

// Bytes of the value area a store or fetch may touch: a BLOB moves its 4-byte
// offset and a boolean its int16 even when a damaged definition claims less.
size_t ValueBytesTouched(const TFieldDef &def)
{
    size_t p = def.PhysicalLength;
    if (def.IsBlob())
        return std::max<size_t>(p, 4);
    if (def.FieldType == ft::Boolean)
        return std::max<size_t>(p, 2);
    return p;
}

} // namespace

std::string MapTextCase(const std::string &text, uint8_t charCase, uint16_t languageId, uint16_t sortId)
{
    if (charCase != fcc::Lower && charCase != fcc::Upper)
        return text;
    // A table whose pair is not supported never got past creation or open;
    // should one arrive here anyway, it changes case like LanguageID 0.
    const TCollator *collator = TCollator::For(languageId, sortId);
    if (!collator)
        collator = TCollator::For(0, 0);
    std::string out = text;
    if (!collator)
        return out;
    for (char &ch : out)
        ch = char(charCase == fcc::Upper ? collator->Upper(uint8_t(ch)) : collator->Lower(uint8_t(ch)));
    return out;
}

size_t NativeValueSize(const TFieldDef &def)
{
    if (def.IsAutoInc())
        return 4;
    if (def.IsBlob())
        return 4;
    return def.PhysicalLength;
}

void StoreFieldValue(uint8_t *image, size_t imageLength, const TFieldDef &def, const uint8_t *value,
                     const TFieldStoreOptions &options)
{
    if (def.NotStored && !options.IncludeNotStored)
        return;
    if (def.IsAutoInc()) {
        // NULL leaves the record ID as it is.
        if (value) {
            CheckSlot(imageLength, kRecordIdOffset + 4);
            std::memcpy(image + kRecordIdOffset, value, 4);
        }
        return;
    }

    const size_t p = def.PhysicalLength;
    // The 1 is the flag byte: a 4-byte value at offset 30 needs an image of at least 35 bytes.
    // Checking before the first write keeps the image unchanged when the error is raised.
    CheckSlot(imageLength, size_t(def.Offset) + 1 + ValueBytesTouched(def));
    uint8_t *flag = image + def.Offset;
    uint8_t *slot = flag + 1;

    if (!value) {
        *flag = kFieldNull;
        // A BLOB keeps bytes 4..7, its last change number.
        std::memset(slot, 0, def.IsBlob() ? 4 : p);
        return;
    }

    switch (def.FieldType) {
    case ft::String: {
        // One byte is reserved for the terminator. With size 20 and physical length 21, "ab"
        // followed by two spaces scans 4 characters, trims to 2 and stores a, b and a zero.
        const size_t room = p > 0 ? p - 1 : 0;
        size_t n = 0;
        while (n < room && value[n] != 0)
            ++n;
        while (n > 0 && value[n - 1] == ' ')
            --n;
        if (n > def.Size)
            n = def.Size;
        std::string text(reinterpret_cast<const char *>(value), n);
        text = MapTextCase(text, def.CharCase, options.LanguageID, options.SortID);
        std::memcpy(slot, text.data(), n);
        if (n < p)
            slot[n] = 0; // bytes after the terminator keep what they held
        *flag = (n > 0 && slot[0] != 0) ? kFieldHasValue : kFieldNull;
        // An empty or all-blank string ends up here; clearing the whole slot removes what the old
        // value left behind the terminator.
        if (*flag == kFieldNull)
            std::memset(slot, 0, p);
        break;
    }
    case ft::Blob: {
        std::memcpy(slot, value, 4);
        const int32_t ref = GetI32(value);
        // A positive reference counts as data at once, 0 is NULL, and a negative one has data only
        // if the callback is set and confirms it.
        const bool has = ref > 0 || (ref != 0 && options.BlobReferenceHasData && options.BlobReferenceHasData(ref));
        *flag = has ? kFieldHasValue : kFieldNull;
        break;
    }
    case ft::Boolean: {
        const int16_t v = GetI16(value);
        // Any other nonzero value, such as -1, is stored as 1.
        PutI16(slot, (v == 0 || v == 1) ? v : int16_t(1));
        *flag = kFieldHasValue;
        break;
    }
    default:
        std::memcpy(slot, value, p);
        *flag = kFieldHasValue;
        break;
    }
}

bool FetchFieldValue(const uint8_t *image, size_t imageLength, const TFieldDef &def, uint8_t *value)
{
    const size_t n = NativeValueSize(def);
    std::memset(value, 0, n);
    // There is no flag to test here, so this field is never reported as NULL.
    if (def.IsAutoInc()) {
        CheckSlot(imageLength, kRecordIdOffset + 4);
        std::memcpy(value, image + kRecordIdOffset, 4);
        return true;
    }
    CheckSlot(imageLength, size_t(def.Offset) + 1 + std::max(n, ValueBytesTouched(def)));
    if (image[def.Offset] == kFieldNull)
        return false;
    std::memcpy(value, image + def.Offset + 1, n);
    return true;
}

} // namespace tabula
