#pragma once
// Small helpers shared by the file-layer tests.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "storage/FileHandler.h"
#include "storage/PhysicalFile.h"

namespace filetest {

// The engine error code an action raises, 0 when it raises none.
template <class F>
uint16_t CodeOf(F &&f)
{
    try {
        f();
    } catch (const tabula::ETabulaEngineError &e) {
        return e.Code();
    }
    return 0;
}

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

} // namespace filetest
