/*
 * Runs its checks from the cheapest to the most costly and returns at the first failure: header
 * values, then each field definition, then a sample of the records. Offsets are worked out afresh
 * from the field lengths on a copy of the definitions, and that copy, once its total matches the
 * header's record length, is what the sampled records are decoded with. An empty string means
 * success at each level. The file is only read, and the stored definitions stay as they were.
 */
#include "engine/DefinitionCheck.h"

#include <algorithm>
#include <vector>

#include "storage/Block.h"
#include "storage/DataFile.h"
#include "storage/FieldValidation.h"
#include "storage/Record.h"
#include "storage/TableCipher.h"

namespace tabula {

namespace {

// Records sampled for the decode test, spread evenly over the file.
constexpr int64_t kSampledRecords = 2000;

// The type is checked first, since the size, decimals and BLOB rules after it depend on the type
// being known. position counts from 1 and serves only the message.
std::string FieldProblem(const TFieldDef &d, size_t position)
{
    const std::string which = "field " + std::to_string(position);
    if (d.FieldType == ft::Unknown || d.FieldType > ft::VarBytes)
        return which + " has the unknown type " + std::to_string(d.FieldType);
    if (d.Name.empty())
        return which + " has no name";
    const bool sized = d.FieldType == ft::String || d.FieldType == ft::Bytes || d.FieldType == ft::VarBytes;
    if (sized && (d.Size == 0 || d.Size > kMaxFieldSize))
        return which + " has the size " + std::to_string(d.Size);
    if (!sized && d.Size != 0)
        return which + " has a size its type does not take";
    if (d.FieldType != ft::Bcd && d.Decimals != 0)
        return which + " has decimals its type does not take";
    if (d.IsBlob() && d.SubType != fst::None && (d.SubType < fst::BlobFirst || d.SubType > fst::BlobLast))
        return which + " has the unknown BLOB kind " + std::to_string(d.SubType);
    if (d.NotStored)
        return which + " is marked as not stored";
    return {};
}

// An active record names its own number; every slot's null flag is 0 or 1.
bool RecordDecodes(const uint8_t *image, int32_t r, const std::vector<TFieldDef> &fields)
{
    const uint8_t status = RecordStatus(image);
    if (status != kRecordActive && status != kRecordDeleted)
        return false;
    // Only an active record is held to this: a deleted one uses the same link to chain to the next
    // deleted record, so its value proves nothing here.
    if (status == kRecordActive && RecordLink(image) != r)
        return false;
    for (const TFieldDef &d : fields)
        if (d.HasSlot() && image[d.Offset] > kFieldHasValue)
            return false;
    return true;
}

} // namespace

std::string UntrustedDefinitions(TDataFile &dat)
{
    const TDataHeader &h = dat.Header();
    if (h.FormatVersion() != kDataFormatVersion)
        return "format version " + std::to_string(h.FormatVersion()) + " is not 4";
    const uint32_t count = dat.FieldCount();
    if (count == 0 || count > kMaxFields)
        return "field count " + std::to_string(count);
    // A size below this start would make the record count worked out later negative.
    const int64_t start = DataStartOffset(count);
    const int64_t size = dat.FileSize();
    if (size < start)
        return "the field definitions run past the end of the file";
    // Language 0 skips the lookup, whatever the sort is.
    if (h.LanguageID() != 0 && !IsTableLocaleSupported(h.LanguageID(), h.SortID()))
        return "language " + std::to_string(h.LanguageID()) + " with sort " + std::to_string(h.SortID()) +
               " is not available";
    const uint32_t blockSize = h.BlobBlockSize();
    if (blockSize < uint32_t(kMinBlockSize) || blockSize > uint32_t(kMaxBlockSize))
        return "BLOB block size " + std::to_string(blockSize);

    const std::vector<TFieldDef> &fields = dat.FieldDefs();
    std::vector<TFieldDef> derived = fields;
    uint32_t running = kRecordHeaderSize;
    int autoIncs = 0;
    for (size_t i = 0; i < derived.size(); ++i) {
        TFieldDef &d = derived[i];
        if (std::string problem = FieldProblem(d, i + 1); !problem.empty())
            return problem;
        d.PhysicalLength = PhysicalLengthOf(d.FieldType, d.Size);
        if (d.IsAutoInc()) {
            if (++autoIncs > 1)
                return "more than one auto-increment field";
            // The auto-increment field reads the record's own id in the record header, so it adds
            // nothing to the running length.
            d.Offset = uint16_t(kRecordIdOffset);
            continue;
        }
        d.Offset = uint16_t(running);
        // The extra byte is the null flag before the value: fields of 10 and 4 bytes add 11 and 5.
        running += uint32_t(d.PhysicalLength) + 1;
        if (running > kMaxRecordLength)
            return "the fields are longer than a record can be";
    }
    if (running != h.RecordLength())
        return "the fields make records of " + std::to_string(running) + " bytes, the header says " +
               std::to_string(h.RecordLength());

    const int64_t records = (size - start) / running;
    // A table without records must leave here, because the vote at the end would reject 0 of 0.
    if (records == 0)
        return {};
    // Rounding down means the sample can exceed the constant: 5000 records give step 2 and 2500
    // reads, 3999 give step 1 and all are read.
    const int64_t step = std::max<int64_t>(1, records / kSampledRecords);
    std::vector<uint8_t> image(running);
    int64_t sampled = 0;
    int64_t decoded = 0;
    TFileLockGuard guard(dat);
    for (int64_t r = 1; r <= records; r += step) {
        dat.Seek(start + (r - 1) * running, soFromBeginning);
        if (dat.Read(image.data(), running, true) != int64_t(running))
            break;
        if (h.Encrypted())
            RecordCipherRun(image.data(), image.size());
        ++sampled;
        if (RecordDecodes(image.data(), int32_t(r), derived))
            ++decoded;
    }
    // A tie fails too: 1 of 2 is rejected, 2 of 3 passes. If the very first read comes up short, 0
    // of 0 is rejected as well.
    if (decoded * 2 <= sampled)
        return "only " + std::to_string(decoded) + " of " + std::to_string(sampled) +
               " sampled records decode under the field definitions";
    return {};
}

} // namespace tabula
