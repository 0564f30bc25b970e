#pragma once
// Shared pieces of the session, directory, table and lock tests: a dictionary
// table definition (Word string key, Description BLOB), a raw probe for the
// byte-range locks of a file as any other open file description sees them,
// and the code an action raises.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EngineErrorCode.h"
#include "engine/TableDefinition.h"
#include "errors/EngineError.h"
#include "index/Key.h"

namespace tabletest {

using testsupport::CodeOf;

inline tabula::TFieldDef Field(uint16_t number, const char *name, uint8_t type, uint8_t size, uint16_t offset)
{
    tabula::TFieldDef f;
    f.FieldNumber = number;
    f.Name = name;
    f.FieldType = type;
    f.SubType = type == tabula::ft::Blob ? tabula::fst::BlobFirst : tabula::fst::None;
    f.Size = size;
    f.PhysicalLength = tabula::PhysicalLengthOf(type, size);
    f.Offset = offset;
    return f;
}

// Word (string 50, the unique primary key) and, when withBlob, Description
// (a memo BLOB), laid out as the field rules would lay them out.
inline tabula::TTableCreateDefinition DictionaryDefinition(bool withBlob = true)
{
    tabula::TTableCreateDefinition d;
    d.Fields.push_back(Field(1, "Word", tabula::ft::String, 50, 9));
    if (withBlob)
        d.Fields.push_back(Field(2, "Description", tabula::ft::Blob, 0, uint16_t(9 + d.Fields[0].PhysicalLength + 1)));
    d.PrimaryIndex.FieldNumbers = {1};
    d.PrimaryIndex.Unique = true;
    uint8_t count = 0;
    d.PrimaryIndex.KeyLength =
        tabula::ComputeKeyLength(d.PrimaryIndex.FieldNumbers, d.Fields, true, count, "Dict.DAT", "");
    return d;
}

// A lock someone else's open file description holds over [start, start + length).
struct TProbedLock {
    bool Found = false;
    int64_t Start = 0;
    int64_t Length = 0;
};

inline TProbedLock ProbeLock(const std::string &path, int64_t start, int64_t length)
{
    TProbedLock out;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
        out.Found = true;
        out.Start = fl.l_start;
        out.Length = fl.l_len;
    }
    ::close(fd);
    return out;
}

// Any engine lock in a file: everything below the share-mode byte.
inline bool HasEngineLock(const std::string &path) { return ProbeLock(path, 0, 0x80000000LL).Found; }

} // namespace tabletest
