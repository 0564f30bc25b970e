#pragma once
// The numbered engine errors. Every failure inside the engine is raised as an
// ETabulaEngineError whose single entry carries the 16-bit code; the names the
// message needs (table, field, index, extra text) travel through one
// process-wide error context.

#include <cstdint>
#include <string>
#include <vector>

#include "errors/Exception.h"

namespace tabula {

// Codes the engine raises or returns as statuses, by name.
namespace err {
inline constexpr uint16_t None = 0;
inline constexpr uint16_t BeginningOfFile = 8705;
inline constexpr uint16_t EndOfFile = 8706;
inline constexpr uint16_t RecordChanged = 8708;
inline constexpr uint16_t NoCurrentRecord = 8709;
inline constexpr uint16_t RecordNotFound = 8710;
inline constexpr uint16_t EndOfBlob = 8711;
inline constexpr uint16_t HeaderCorrupt = 8961;
inline constexpr uint16_t RecordsCorrupt = 8962;
inline constexpr uint16_t BlobCorrupt = 8963;
inline constexpr uint16_t IndexCorrupt = 8965;
inline constexpr uint16_t ReadError = 9217;
inline constexpr uint16_t WriteError = 9218;
inline constexpr uint16_t CannotDelete = 9220;
inline constexpr uint16_t HeaderAccess = 9221;
inline constexpr uint16_t RecordTooLarge = 9477;
inline constexpr uint16_t TableFull = 9479;
inline constexpr uint16_t TooManyFilters = 9482;
inline constexpr uint16_t IndexLimits = 9487;
inline constexpr uint16_t FieldLimits = 9492;
inline constexpr uint16_t TooManyBlobsOpen = 9494;
inline constexpr uint16_t BlobFieldsOrBlockSize = 9498;
inline constexpr uint16_t DuplicateKey = 9729;
inline constexpr uint16_t BelowMinimum = 9730;
inline constexpr uint16_t AboveMaximum = 9731;
inline constexpr uint16_t ValueRequired = 9732;
inline constexpr uint16_t InvalidField = 9985;
inline constexpr uint16_t PrimaryIndexExists = 9993;
inline constexpr uint16_t InvalidBlobOffset = 9998;
inline constexpr uint16_t InvalidFieldDef = 10000;
inline constexpr uint16_t InvalidValidityCheck = 10006;
inline constexpr uint16_t IndexNameMissing = 10010;
inline constexpr uint16_t InvalidPassword = 10015;
inline constexpr uint16_t InvalidIndexName = 10022;
inline constexpr uint16_t InvalidIndexField = 10023;
inline constexpr uint16_t InvalidKeySize = 10026;
inline constexpr uint16_t IndexExists = 10027;
inline constexpr uint16_t InvalidBlobLength = 10029;
inline constexpr uint16_t InvalidBlobHandle = 10030;
inline constexpr uint16_t TableInUse = 10031;
inline constexpr uint16_t InvalidFieldName = 10038;
inline constexpr uint16_t InvalidFilterHandle = 10050;
inline constexpr uint16_t FilterError = 10051;
inline constexpr uint16_t PrimaryIndexRemove = 10055;
inline constexpr uint16_t TableLocked = 10241;
inline constexpr uint16_t CannotUnlock = 10242;
inline constexpr uint16_t LockFailure = 10249;
inline constexpr uint16_t MustBeExclusive = 10253;
inline constexpr uint16_t RecordInUse = 10258;
inline constexpr uint16_t PasswordRequired = 10498;
inline constexpr uint16_t InvalidBlobField = 10753;
inline constexpr uint16_t NotInitialized = 10758;
inline constexpr uint16_t InvalidPath = 11010;
inline constexpr uint16_t TooManyFiles = 11012;
inline constexpr uint16_t AccessDenied = 11013;
inline constexpr uint16_t InvalidHandle = 11014;
inline constexpr uint16_t OutOfMemory = 11016;
inline constexpr uint16_t InvalidMemoryLength = 11017;
inline constexpr uint16_t DeviceDenied = 11023;
inline constexpr uint16_t TableMoved = 11025;
inline constexpr uint16_t UnknownOsError = 11047;
inline constexpr uint16_t SqlError = 11949;
inline constexpr uint16_t WrongVersion = 12035;
inline constexpr uint16_t InvalidIndexFieldType = 12292;
inline constexpr uint16_t TableExists = 13060;
inline constexpr uint16_t LanguageNotAvailable = 15878;
} // namespace err

// One entry of an engine exception: the code and its message text.
struct TTabulaError {
    uint16_t Code = 0;
    std::string Message;
};

class ETabulaEngineError : public platform::EDatabaseError {
public:
    explicit ETabulaEngineError(uint16_t code);

    const TTabulaError &ErrorEntry(size_t index) const { return entries_.at(index); }
    size_t ErrorCount() const { return entries_.size(); }
    uint16_t Code() const { return entries_.front().Code; }

private:
    std::vector<TTabulaError> entries_;
};

// Clears the context, stores the code and the four names and raises. A name
// that does not apply is passed empty.
[[noreturn]] void RaiseEngineError(uint16_t code, const std::string &tableName = {}, const std::string &fieldName = {},
                                   const std::string &extraText = {}, const std::string &indexName = {});

// Raises for a code with whatever names the context holds (the code was
// produced by an earlier RaiseEngineError inside the engine and returned as a status).
[[noreturn]] void RaiseEngineErrorCode(uint16_t code);
// The same, but only for a non-zero code.
void CheckEngineErrorCode(uint16_t code);

uint16_t LastEngineErrorCode();

// The code's message text, names filled from the context, at most 254 characters.
std::string EngineErrorMessage(uint16_t code);

} // namespace tabula
