#pragma once
// Small helpers shared by the file-layer tests.

#include <cstdint>
#include <string>
#include <vector>

#include "EngineErrorCode.h"
#include "errors/EngineError.h"
#include "os/LittleEndian.h"
#include "storage/FileHandler.h"
#include "storage/PhysicalFile.h"

namespace filetest {

using testsupport::CodeOf;

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7 + i / 251);
    return v;
}

inline int DescriptorOf(const tabula::TFileHandler &h)
{
    auto *p = dynamic_cast<tabula::TPhysicalFile *>(h.FileObject());
    return p ? p->Descriptor() : -1;
}

// Whole content through a handler, leaving the position at the end.
inline std::vector<uint8_t> ReadAll(tabula::TFileHandler &h)
{
    tabula::TFileLockGuard guard(h);
    int64_t size = h.FileSize();
    std::vector<uint8_t> v(static_cast<size_t>(size));
    h.Seek(0, tabula::soFromBeginning);
    if (size > 0)
        h.Read(v.data(), size);
    return v;
}

// Byte access past the caches to the file of a fixture that holds it as
// `file` (a handler: index, BLOB), for damage and layout tests.
template <class Fixture>
struct TRawFileBytes {
    std::vector<uint8_t> Raw(int64_t offset, int64_t count)
    {
        std::vector<uint8_t> out(static_cast<size_t>(count));
        tabula::TFileLockGuard guard(Handler());
        Handler().Seek(offset, tabula::soFromBeginning);
        out.resize(size_t(Handler().Read(out.data(), count, true)));
        return out;
    }
    void Poke(int64_t offset, const std::vector<uint8_t> &bytes)
    {
        tabula::TFileLockGuard guard(Handler());
        Handler().Seek(offset, tabula::soFromBeginning);
        Handler().Write(bytes.data(), int64_t(bytes.size()));
    }
    void PokeI32(int64_t offset, int32_t v)
    {
        std::vector<uint8_t> b(4);
        tabula::PutI32(b.data(), v);
        Poke(offset, b);
    }
    void PokeU16(int64_t offset, uint16_t v)
    {
        std::vector<uint8_t> b(2);
        tabula::PutU16(b.data(), v);
        Poke(offset, b);
    }
    int64_t Size() { return Handler().FileSize(); }

private:
    tabula::TFileHandler &Handler() { return *static_cast<Fixture *>(this)->file; }
};

} // namespace filetest
