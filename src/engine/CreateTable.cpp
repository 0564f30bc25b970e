// Creating, deleting and renaming a table through a closed cursor. Every
// check of the definition runs before the directory is asked to make a file.

#include <algorithm>

#include "engine/CreateTableChecks.h"
#include "engine/CursorInternal.h"
#include "engine/DataCursor.h"
#include "engine/DataSession.h"
#include "engine/DataTable.h"
#include "engine/TableDefinition.h"
#include "errors/EngineError.h"
#include "index/Key.h"
#include "os/AsciiCase.h"
#include "storage/FieldValidation.h"

namespace tabula {

namespace {

// Index names are told apart without regard to ASCII letter case.
std::string TrimmedFolded(const std::string &s)
{
    // Serves only for comparing names, so that "ByDate" and "bydate" count as one; the definition
    // keeps the name as it was given.
    std::string t = TrimBlanks(s);
    for (char &c : t)
        c = os::AsciiLower(c);
    return t;
}

// Judges the first character alone: a digit, an underscore, 128 and 255 are refused. The argument
// is a uint8_t because a signed char would make the upper range negative.
bool IndexNameStart(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254); }

// A password the session learns only for the length of one operation.
class TTemporaryPassword {
public:
    TTemporaryPassword(TDataSession &session, bool needed, const std::string &password)
        : session_(session), password_(password)
    {
        // A password the session already has is left alone and added_ stays false; otherwise the
        // destructor would take away one the session knew before this operation.
        if (needed && !password.empty() && !session.HasPassword(password)) {
            session.AddPassword(password);
            added_ = true;
        }
    }
    ~TTemporaryPassword()
    {
        if (added_)
            session_.RemovePassword(password_);
    }
    TTemporaryPassword(const TTemporaryPassword &) = delete;
    TTemporaryPassword &operator=(const TTemporaryPassword &) = delete;

private:
    TDataSession &session_;
    std::string password_;
    bool added_ = false;
};

} // namespace

// Gathers the whole definition in a local copy, then has the directory replace or create the table
// and close it again; the cursor itself stays closed throughout.
void TDataCursor::CreateTable(const TCreateTableParams &params)
{
    CheckClosed();
    if (!exclusive_)
        Raise(err::MustBeExclusive);
    if (readOnly_)
        Raise(err::AccessDenied);
    // Stays in scope to the end, so the session knows the password while an old table is deleted
    // and the new one created and closed, and gives it up on an exception too.
    TTemporaryPassword password(Session(), params.Encrypted, params.Password);

    TTableCreateDefinition def;
    // Copied because the next call fills in lengths and offsets in place; the key lengths further
    // down are computed from those laid-out fields, so this order matters.
    def.Fields = params.Fields;
    CheckNewTableFields(tableName_, params.LanguageID, params.SortID, params.Encrypted, params.Password,
                        params.BlobBlockSize, int(params.SecondaryIndexes.size()), def.Fields);
    if (params.SecondaryIndexes.size() > size_t(kMaxSecondaryIndexes))
        Raise(err::IndexLimits);

    std::vector<std::string> names;
    auto checkIndex = [&](const TIndexDefinition &given, bool primary) {
        TIndexDefinition index = given;
        const std::string label = primary ? std::string("Primary") : index.Name;
        if (primary) {
            index.Name.clear();
            index.Unique = true;
        } else {
            const std::string folded = TrimmedFolded(index.Name);
            if (folded.empty())
                Raise(err::IndexNameMissing);
            const size_t first = index.Name.find_first_not_of(' ');
            if (!IndexNameStart(uint8_t(index.Name[first])))
                Raise(err::InvalidIndexName, {}, {}, index.Name);
            if (std::find(names.begin(), names.end(), folded) != names.end())
                Raise(err::IndexExists, {}, {}, index.Name);
            names.push_back(folded);
        }
        std::vector<uint16_t> numbers;
        // A zero ends the list: {3, 1, 0, 2} yields fields 3 and 1. With no zero left in numbers,
        // f - 1 below cannot wrap.
        for (uint16_t f : index.FieldNumbers) {
            if (f == 0)
                break;
            numbers.push_back(f);
        }
        if (numbers.size() > size_t(kMaxKeyFields))
            Raise(err::IndexLimits, {}, {}, label);
        for (uint16_t f : numbers) {
            if (f > def.Fields.size())
                Raise(err::InvalidIndexField, std::to_string(f), {}, label);
            if (def.Fields[f - 1].IsBlob())
                Raise(err::InvalidIndexFieldType, {}, {}, label);
        }
        uint8_t count = 0;
        // count comes back as the number of fields the key keeps; cutting numbers to it drops
        // trailing ones, so with three fields and a count of 2 the third goes.
        index.KeyLength = ComputeKeyLength(numbers, def.Fields, index.Unique, count, tableName_, label,
                                           primary && params.PrimaryMayBeEmpty);
        numbers.resize(count);
        index.FieldNumbers = numbers;
        // Pads missing flags with false and cuts surplus ones, leaving one flag per kept field:
        // fields {2, 5} with flags {true} get {true, false}.
        index.FieldDescending.resize(numbers.size(), false);
        if (primary && numbers.empty())
            index.KeyLength = 0;
        return index;
    };
    def.PrimaryIndex = checkIndex(params.PrimaryIndex, true);
    for (const TIndexDefinition &s : params.SecondaryIndexes)
        def.SecondaryIndexes.push_back(checkIndex(s, false));

    const bool inMemory = inMemory_ || directory_.IsMemory();
    // An old table goes only once the new definition has passed the checks above, so a definition
    // refused there leaves it in place.
    if (directory_.HasTable(tableName_, inMemory)) {
        if (!params.Overwrite)
            Raise(err::TableExists);
        // The directory reports failure as a negated error code: -n is raised here as error n.
        const int32_t removed = directory_.DeleteTable(tableName_, inMemory);
        if (removed < 0)
            Raise(uint16_t(-removed));
    }

    def.LanguageID = params.LanguageID;
    def.SortID = params.SortID;
    def.Description = params.Description;
    def.Encrypted = params.Encrypted;
    def.Password = params.Password;
    def.BlobBlockSize = params.BlobBlockSize;
    def.UserMajorVersion = params.UserMajorVersion;
    def.UserMinorVersion = params.UserMinorVersion;

    TDataTable *table = nullptr;
    const int32_t created = directory_.CreateTable(tableName_, def, inMemory, temporary_, table);
    if (created < 0)
        Raise(uint16_t(-created));
    // Closing the new table at once writes its headers (it is registered
    // exclusive, so its buffers reach the files only now).
    const int32_t closed = directory_.CloseTable(table, false);
    if (closed < 0)
        Raise(uint16_t(-closed));
}

void TDataCursor::DeleteTable()
{
    CheckClosed();
    const int32_t result = directory_.DeleteTable(tableName_, inMemory_ || directory_.IsMemory());
    if (result < 0)
        Raise(uint16_t(-result));
}

void TDataCursor::RenameTable(const std::string &newName)
{
    CheckClosed();
    // Only the new name is normalized here; tableName_ is used as it stands.
    const int32_t result =
        directory_.RenameTable(tableName_, NormalizeTableName(newName), false, inMemory_ || directory_.IsMemory());
    if (result < 0)
        Raise(uint16_t(-result));
}

} // namespace tabula
