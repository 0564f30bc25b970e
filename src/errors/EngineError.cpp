/*
 * Turns a numeric engine code into a thrown exception whose text names the table, field, index or
 * extra text concerned. RaiseEngineError fills one context shared by all threads and throws; the
 * exception's constructor calls EngineErrorMessage, which looks up the code's template and fills
 * it from that context. RaiseEngineErrorCode skips the filling, so its names are those the last
 * RaiseEngineError left behind. Whoever reads or writes the context holds the same recursive lock.
 */
#include "errors/EngineError.h"

#include <mutex>
#include <unordered_map>

namespace tabula {
namespace {

enum class Name { Table, Field, Extra, Index };

// The n-th %s of text takes the context string picked by names[n]. The order follows the wording,
// not the enum: code 9729 mentions the index before the table, so its list is Index, Table.
struct MessageDef {
    const char *text;
    std::vector<Name> names; // one per %s, in order
};

const std::unordered_map<uint16_t, MessageDef> &Messages()
{
    using N = Name;
    // Built once, on the first call, and only read afterwards. A new code needs its entry here, or
    // its message falls back to kUnknown.
    static const std::unordered_map<uint16_t, MessageDef> table = {
        {8705, {"Beginning of file encountered in table '%s'", {N::Table}}},
        {8706, {"End of file encountered in table '%s'", {N::Table}}},
        {8708,
         {"Record has been changed or deleted by another user, session, or table cursor in table '%s'", {N::Table}}},
        {8709, {"No current record in table '%s'", {N::Table}}},
        {8710, {"Record not found in table '%s'", {N::Table}}},
        {8711, {"End of blob data in table '%s' reached prematurely", {N::Table}}},
        {8961, {"Header information corrupt in table '%s'", {N::Table}}},
        {8962, {"Data record buffers corrupt in table '%s'", {N::Table}}},
        {8963, {"BLOB block buffers corrupt in table '%s'", {N::Table}}},
        {8965, {"Index page buffers corrupt in table '%s'", {N::Table}}},
        {9217, {"Error reading from table '%s'", {N::Table}}},
        {9218, {"Error writing to table '%s'", {N::Table}}},
        {9220, {"Cannot delete table '%s'", {N::Table}}},
        {9221, {"Error accessing header information for table '%s'", {N::Table}}},
        {9477, {"Maximum record size exceeded in table '%s'", {N::Table}}},
        {9479, {"The table '%s' is full and cannot contain any more data", {N::Table}}},
        {9482, {"Too many filters defined for table '%s'", {N::Table}}},
        {9487,
         {"Maximum or minimum limits on number of indexes or fields in an index exceeded in table '%s'", {N::Table}}},
        {9492,
         {"Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in table "
          "'%s'",
          {N::Table}}},
        {9494, {"Too many blobs opened in table '%s'", {N::Table}}},
        {9498, {"Too many blob fields or invalid blob block size specified for table '%s'", {N::Table}}},
        {9729, {"Duplicate key found in index '%s' of table '%s'", {N::Index, N::Table}}},
        {9730,
         {"The value for the field '%s' in table '%s' is below the minimum allowable value", {N::Field, N::Table}}},
        {9731,
         {"The value for the field '%s' in table '%s' is above the maximum allowable value", {N::Field, N::Table}}},
        {9732, {"A value must be provided for the field '%s' in table '%s'", {N::Field, N::Table}}},
        {9985, {"Invalid field number or name '%s' specified for table '%s'", {N::Field, N::Table}}},
        {9993, {"A primary index is already defined for table '%s' and cannot be added again", {N::Table}}},
        {9998, {"Invalid blob offset into table '%s' specified", {N::Table}}},
        {10000, {"Invalid field definition specified for the field '%s' in table '%s'", {N::Field, N::Table}}},
        {10006,
         {"Invalid default, min or max validity check, or expression specified for '%s' in table '%s'",
          {N::Field, N::Table}}},
        {10010, {"The secondary index name is missing or not specified for table '%s'", {N::Table}}},
        {10015, {"Password provided for table '%s' is invalid", {N::Table}}},
        {10022, {"Invalid secondary index name '%s' specified for table '%s'", {N::Index, N::Table}}},
        {10023, {"Invalid field number '%s' specified in index '%s' for table '%s'", {N::Field, N::Index, N::Table}}},
        {10026, {"Invalid key size specified in index '%s' for table '%s'", {N::Index, N::Table}}},
        {10027, {"The secondary index '%s' already exists for table '%s'", {N::Index, N::Table}}},
        {10029, {"Invalid blob length in table '%s'", {N::Table}}},
        {10030, {"Invalid blob handle for table '%s' specified", {N::Table}}},
        {10031, {"table '%s' is already in use", {N::Table}}},
        {10038, {"Invalid or duplicate field name '%s' specified for table '%s'", {N::Field, N::Table}}},
        {10050, {"Invalid filter handle specified for table '%s'", {N::Table}}},
        {10051, {"Filter error for table '%s' - %s", {N::Table, N::Extra}}},
        {10055, {"The primary index cannot be removed from table '%s'", {N::Table}}},
        {10241, {"The table '%s' is already locked by another user", {N::Table}}},
        {10242, {"Cannot unlock table or record in table '%s'", {N::Table}}},
        {10249, {"General lock failure with table '%s'", {N::Table}}},
        {10253, {"table '%s' must be opened exclusively", {N::Table}}},
        {10258, {"Record in table '%s' is in use by another user", {N::Table}}},
        {10498, {"Insufficient rights to table '%s', a password is required", {N::Table}}},
        {10753, {"Invalid blob field '%s' specified for table '%s'", {N::Field, N::Table}}},
        {10758, {"Engine not initialized", {}}},
        {11010, {"Invalid path or file name for table '%s'", {N::Table}}},
        {11012, {"Too many files open while attempting to open table '%s'", {N::Table}}},
        {11013, {"Access denied to table '%s'", {N::Table}}},
        {11014, {"Invalid file handle for table '%s'", {N::Table}}},
        {11016, {"There is insufficient operating system memory available for the current operation", {}}},
        {11017, {"Invalid length for in-memory table '%s'", {N::Table}}},
        {11023, {"Access denied to logical operating system device for table '%s'", {N::Table}}},
        {11025, {"table '%s' has been moved", {N::Table}}},
        {11047, {"An unknown operating system error occurred with table '%s'", {N::Table}}},
        {11949, {"SQL error - %s", {N::Extra}}},
        {12035, {"table '%s' is not the correct version", {N::Table}}},
        {12292, {"Invalid field type specified for index '%s' in table '%s'", {N::Index, N::Table}}},
        {13060, {"The table '%s' already exists", {N::Table}}},
        {15878, {"The language driver for table '%s' is not available or installed", {N::Table}}},
    };
    return table;
}

const MessageDef kUnknown{"Unknown error occurred with table '%s'", {Name::Table}};

// Both limits count bytes, not characters, and apply at different points: each name is cut to 255
// before it is stored, and the finished message to 254, so one long name can already fill the
// message.
constexpr size_t kShortTextRoom = 255;
constexpr size_t kMessageRoom = 254;

struct EngineErrorContext {
    uint16_t code = 0;
    int32_t osError = 0;
    std::string tableName, fieldName, extraText, indexName;
};

// Raising stores the context and builds the message under one hold of this
// lock, so two threads raising at once never mix each other's names.
std::recursive_mutex &ContextLock()
{
    // Recursive because the raising functions hold the lock while the exception's constructor
    // calls EngineErrorMessage, which locks again on the same thread. A plain mutex must not be
    // locked twice by its owner.
    static std::recursive_mutex lock;
    return lock;
}

EngineErrorContext &Context()
{
    // Stays filled after the exception is caught, until the next RaiseEngineError overwrites it;
    // RaiseEngineErrorCode and LastEngineErrorCode depend on that.
    static EngineErrorContext context;
    return context;
}

std::string ShortText(const std::string &s) { return s.size() > kShortTextRoom ? s.substr(0, kShortTextRoom) : s; }

// Returns a reference into the context, so the caller must hold ContextLock while using it.
const std::string &NameText(const EngineErrorContext &c, Name n)
{
    switch (n) {
    case Name::Table:
        return c.tableName;
    case Name::Field:
        return c.fieldName;
    case Name::Extra:
        return c.extraText;
    case Name::Index:
        return c.indexName;
    }
    return c.tableName;
}

} // namespace

// Copies the template byte by byte and replaces each %s with the next listed name. With index
// ByName and table Orders, code 9729 gives "Duplicate key found in index 'ByName' of table
// 'Orders'". Inserted names are not scanned again, so a %s inside a table name stays as it is.
std::string EngineErrorMessage(uint16_t code)
{
    std::lock_guard guard(ContextLock());
    const auto &messages = Messages();
    auto it = messages.find(code);
    const MessageDef &def = it != messages.end() ? it->second : kUnknown;
    std::string out;
    size_t next = 0;
    for (const char *p = def.text; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            // A %s beyond the listed names is dropped rather than read past the end of the list.
            if (next < def.names.size())
                out += NameText(Context(), def.names[next++]);
            ++p;
        } else {
            out += *p;
        }
    }
    // Code 10023 has 22 bytes before its first name, so a field name of 255 bytes is cut to 232
    // here and the index and table names are lost.
    if (out.size() > kMessageRoom)
        out.resize(kMessageRoom);
    return out;
}

// The entry keeps the bare message, while Message() and what() get the numbered form: code 10758
// reads "Tabula Engine Error # 10758 Engine not initialized". The prefix comes on top of the
// 254-byte limit. Exactly one entry is added, which Code() relies on.
ETabulaEngineError::ETabulaEngineError(uint16_t code) : platform::EDatabaseError(std::string())
{
    std::string text = EngineErrorMessage(code);
    entries_.push_back({code, text});
    SetMessage("Tabula Engine Error # " + std::to_string(code) + " " + text);
}

void RaiseEngineError(uint16_t code, const std::string &tableName, const std::string &fieldName,
                      const std::string &extraText, const std::string &indexName)
{
    std::lock_guard guard(ContextLock());
    EngineErrorContext &c = Context();
    // Resets osError too, which none of the assignments below touches.
    c = EngineErrorContext{};
    c.code = code;
    c.tableName = ShortText(tableName);
    c.fieldName = ShortText(fieldName);
    c.extraText = ShortText(extraText);
    c.indexName = ShortText(indexName);
    // The exception is built while the lock is held, so its text uses the names stored just above.
    // Unwinding releases the guard before a handler runs.
    throw ETabulaEngineError(code);
}

// Leaves the context alone, code included. After RaiseEngineError with 9729 for table Orders,
// raising 8706 here reports the end of file in table 'Orders', while LastEngineErrorCode still
// returns 9729.
void RaiseEngineErrorCode(uint16_t code)
{
    std::lock_guard guard(ContextLock());
    throw ETabulaEngineError(code);
}

void CheckEngineErrorCode(uint16_t code)
{
    if (code != 0)
        RaiseEngineErrorCode(code);
}

// Gives the code of the last RaiseEngineError on any thread, or 0 before the first one; catching
// an exception does not clear it.
uint16_t LastEngineErrorCode()
{
    std::lock_guard guard(ContextLock());
    return Context().code;
}

} // namespace tabula
