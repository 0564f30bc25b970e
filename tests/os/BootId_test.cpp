#include "os/BootId.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tabula::os {
namespace {

// The 16 bytes are the kernel's id as its text spells them, and a simulated
// restart gives another id.
TEST(BootIdTest, IsTheKernelsIdAndChangesWithARestart)
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string text;
    if (!(in >> text))
        GTEST_SKIP() << "the system has no boot id";
    std::string expected;
    for (uint8_t b : BootId()) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        expected += hex;
        if (expected.size() == 8 || expected.size() == 13 || expected.size() == 18 || expected.size() == 23)
            expected += '-';
    }
    EXPECT_EQ(expected, text);
    EXPECT_TRUE(BootIdKnown());

    const TBootId before = BootId();
    SimulateRestart();
    EXPECT_NE(BootId(), before);
    EXPECT_TRUE(BootIdKnown());
}

} // namespace
} // namespace tabula::os
