// The BLOB part of posting a record: every modified value of the record gets
// a new change number and is written to (or freed from) the BLOB file, and
// the record's slots get their first-block offsets back.

#include "errors/EngineError.h"
#include "storage/BlobValue.h"
#include "storage/Record.h"

namespace tabula {

void TBlobValues::PostBlobs(std::span<uint8_t> record, TBlobTableLink &table)
{
    struct Posted {
        const TFieldDef *def;
        TBlobBuffer *value;
    };
    std::vector<Posted> referred;
    for (const TFieldDef &def : defs_) {
        if (!def.IsBlob() || !def.HasSlot() || def.ValueOffset() + kBlobSlotValueSize > record.size())
            continue;
        if (TBlobBuffer *b = Referred(def, record))
            referred.push_back({&def, b});
    }

    // All values written in one post belong to one record; a value left
    // open on another record would be stored into this record's slot.
    const TBlobBuffer *firstModified = nullptr;
    for (const Posted &p : referred) {
        if (!p.value->Modified())
            continue;
        if (firstModified && p.value->RecordNumber() != firstModified->RecordNumber())
            RaiseEngineError(err::BlobCorrupt, TableName());
        firstModified = p.value;
    }
    if (firstModified && !file_)
        RaiseEngineError(err::BlobCorrupt, TableName());

    for (const Posted &p : referred) {
        if (!p.value->Modified())
            continue;
        const int32_t c = table.NextBlobChangeNumber();
        PutI32(record.data() + p.def->ValueOffset() + kBlobSlotChangeNumberPart, c);
        p.value->SetChangeNumber(c);
    }
    for (const Posted &p : referred) {
        if (!p.value->Modified())
            continue;
        if (p.value->Size() <= 0)
            p.value->DeleteBlob(*file_);
        else
            p.value->StoreBlob(*file_);
    }

    // Nothing can reach a value once its slot holds the offset again, so the
    // post lets go of it here.
    for (const Posted &p : referred) {
        PutOffset(*p.def, record, p.value->FirstBlock());
        for (auto &slot : open_)
            if (slot.get() == p.value)
                slot.reset();
    }
}

} // namespace tabula
