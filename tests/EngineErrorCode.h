#pragma once
// The engine error an action raises, for the tests of every layer.

#include <cstdint>

#include "errors/EngineError.h"

namespace testsupport {

// The engine error code f raises, 0 when it raises none.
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

} // namespace testsupport
