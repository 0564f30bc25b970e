// Linked into the suites of the layers that write files: with
// TABULA_TEST_FILESYSTEM=fault in the environment, the whole suite runs on the
// fault file system with no fault planned, so every write, sync and power-cut
// bookkeeping path is exercised while the results must stay as on POSIX.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "support/FaultFileSystem.h"

namespace {

class TFaultFileSystemEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        fs_.SetRecordEvents(false);
        installed_.emplace(fs_);
    }
    void TearDown() override
    {
        installed_.reset();
        std::fprintf(stderr, "fault file system passed through %lld writes and %lld syncs\n",
                     static_cast<long long>(fs_.Writes()), static_cast<long long>(fs_.Syncs()));
    }

private:
    faultfs::TFaultFileSystem fs_;
    std::optional<tabula::os::TScopedFileSystem> installed_;
};

const bool registered = [] {
    const char *v = std::getenv("TABULA_TEST_FILESYSTEM");
    if (v && std::strcmp(v, "fault") == 0)
        ::testing::AddGlobalTestEnvironment(new TFaultFileSystemEnvironment);
    return true;
}();

} // namespace
