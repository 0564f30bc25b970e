/*
 * Packs the loose settings of a new table into one definition and hands it to the storage
 * validation, which also lays out the caller's fields in place.
 */
#include "engine/CreateTableChecks.h"

#include "storage/FieldValidation.h"

namespace tabula {

void CheckNewTableFields(const std::string &tableName, uint16_t languageId, uint16_t sortId, bool encrypted,
                         const std::string &password, uint32_t blobBlockSize, int secondaryIndexCount,
                         std::vector<TFieldDef> &fields)
{
    TTableDefinition table;
    table.LanguageID = languageId;
    table.SortID = sortId;
    table.Encrypted = encrypted;
    table.Password = password;
    table.BlobBlockSize = blobBlockSize;
    // Only the number of secondary indexes is passed on, not their definitions.
    table.SecondaryIndexCount = secondaryIndexCount;
    ValidateTableDefinition(tableName, table, fields);
}

} // namespace tabula
