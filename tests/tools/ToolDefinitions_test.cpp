// `tabula`, as its own process, on a table whose definitions another writer
// left with a repeated name and a hidden field: the lines carry the fields
// the dataset shows, the repeated name numbered, the hidden field left out,
// both ways.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "storage/FieldDefs.h"
#include "tools/ToolProcess.h"

namespace tabula {
namespace {

using test::RunToolCollecting;
using test::ToolOutcome;

void PokeBytes(const std::string &path, size_t offset, const std::string &bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

size_t DefinitionAt(int fieldNumber) { return kFieldDefsOffset + size_t(fieldNumber - 1) * kFieldDefSize; }

TEST(ToolDefinitions, RepeatedNameIsNumberedAndHiddenFieldLeftOut)
{
    TempDir dir;
    const std::string d = dir.Path();
    ASSERT_EQ(
        RunToolCollecting({"create", d, "T", "A:string:5", "B:string:5", "C:string:5", "K:string:5", "--primary", "K"})
            .status,
        0);
    ASSERT_EQ(RunToolCollecting({"import", d, "T"}, "a1\tb1\tc1\tk1\n").status, 0);
    // B becomes a second A, C is flagged hidden.
    PokeBytes(dir.File("T.DAT"), DefinitionAt(2) + fdo::Name,
              std::string("\x01"
                          "A",
                          2));
    PokeBytes(dir.File("T.DAT"), DefinitionAt(3) + fdo::Hidden, "\x01");

    EXPECT_EQ(RunToolCollecting({"import", d, "T"}, "a2\tb2\tk2\n").status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"export", d, "T"}, "a1\tb1\tk1\na2\tb2\tk2\n"},
        {{"locate", d, "T", "A_1", "b2"}, "a2\tb2\tk2\n"},
        {{"locate", d, "T", "A", "a1"}, "a1\tb1\tk1\n"},
        {{"get", d, "T", "k2"}, "a2\tb2\tk2\n"},
    };
    for (const Case &c : cases) {
        ToolOutcome r = RunToolCollecting(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

} // namespace
} // namespace tabula
