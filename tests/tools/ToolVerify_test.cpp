// What `tabula verify` tells a script, run as its own process: what it
// fixed in the files by itself, what is left for repair, and a status that
// fails only while something is left.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tools/ToolProcess.h"

namespace tabula {
namespace {

using test::RunToolCollecting;
using test::ToolOutcome;

constexpr const char *kPartialBlock = "BLOB blocks not aligned on even block size boundaries, error fixed\n";
constexpr const char *kRecordId = "Invalid next available record ID (auto-increment), error not fixed\n";

void AppendBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The header's last record ID (bytes 17..20) behind the IDs the records hold.
void RewindRecordId(const std::string &path)
{
    std::fstream dat(path, std::ios::in | std::ios::out | std::ios::binary);
    dat.seekp(17);
    dat.write("\x01\0\0\0", 4);
}

TEST(ToolVerify, SaysWhatItFixedAndWhatIsLeft)
{
    struct Case {
        const char *name;
        bool partialBlock, recordId;
        int status;
        std::vector<std::string> log;
        std::string summary; // on standard error; empty: nothing there
    };
    const std::vector<Case> cases = {
        {"clean", false, false, 0, {}, ""},
        {"partial block",
         true,
         false,
         0,
         {kPartialBlock},
         "1 problem(s) found, all fixed by verify itself; none left\n"},
        {"record id", false, true, 1, {kRecordId}, "tabula: 1 problem(s) found; tabula repair fixes them\n"},
        {"both",
         true,
         true,
         1,
         {kPartialBlock, kRecordId},
         "tabula: 2 problem(s) found: 1 fixed by verify itself, 1 left; tabula repair fixes them\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string d = dir.Path();
        ASSERT_EQ(RunToolCollecting({"create", d, "T", "W:string:10", "D:blob", "--primary", "W"}).status, 0);
        ASSERT_EQ(RunToolCollecting({"import", d, "T"}, "a\tfirst\nb\tsecond\n").status, 0);
        const std::string blb = dir.File("T.BLB");
        const auto blobSize = std::filesystem::file_size(blb);
        if (c.partialBlock)
            AppendBytes(blb, "xyz");
        if (c.recordId)
            RewindRecordId(dir.File("T.DAT"));

        ToolOutcome verify = RunToolCollecting({"verify", d, "T"});
        EXPECT_EQ(verify.status, c.status) << verify.err;
        for (const std::string &line : c.log)
            EXPECT_NE(verify.out.find(line), std::string::npos) << line << verify.out;
        EXPECT_EQ(verify.err, c.summary);
        // What verify said it fixed is fixed in the file.
        EXPECT_EQ(std::filesystem::file_size(blb), blobSize);

        ToolOutcome repair = RunToolCollecting({"repair", d, "T"});
        EXPECT_EQ(repair.status, 0) << repair.err;
        EXPECT_EQ(repair.err, c.recordId ? "1 problem(s) found, all fixed; none left\n" : "");
        ToolOutcome again = RunToolCollecting({"verify", d, "T"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(RunToolCollecting({"export", d, "T"}).out, "a\tfirst\nb\tsecond\n");
    }
}

} // namespace
} // namespace tabula
