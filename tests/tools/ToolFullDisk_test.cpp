// `tabula put` and `tabula import` running out of room, as their own
// processes: on a small tmpfs that fills up, and under a file size limit
// (RLIMIT_FSIZE), shared and --exclusive. Every line ends up either counted
// written or reported refused, once, the two adding up to the lines given,
// and put answers exactly the lines it counted. Once there is room again the
// table opens without repair and holds exactly the records counted written,
// each whole.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tools/ToolProcess.h"
#include "tools/TsvFormat.h"

namespace tabula {
namespace {

using test::RunToolCollecting;
using test::ToolOutcome;

constexpr int kLines = 1200;
constexpr size_t kDescriptionBytes = 1000;

std::string Key(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "w%04d", i);
    return buf;
}

// Different in every record, so that a record cut short or mixed up with
// another shows.
std::string Description(int i)
{
    std::string d = "{\\rtf1 " + Key(i) + " ";
    while (d.size() < kDescriptionBytes - 1)
        d += char('a' + (d.size() * 7 + size_t(i)) % 26);
    return d + "}";
}

enum class Limit { SmallDisk, FileSize };

struct Case {
    const char *name;
    Limit limit;
    bool exclusive;
    bool put;
};

// A shared table's write step that fails after its change reached the log
// stays there and is put in place by the next open, though the step raised
// and the line was reported refused: of the refused lines only that first
// one may turn up, and then whole.
bool InFlightMayLand(const Case &c) { return !c.exclusive; }

// A tmpfs mounted on a fresh directory for the test's life; Mounted() is
// false where mounting is not allowed.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &size)
    {
        const std::string options = "size=" + size;
        mounted_ = ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_)
            error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string &Error() const { return error_; }
    const std::string &Path() const { return dir_.Path(); }
    bool Grow(const std::string &size)
    {
        const std::string options = "size=" + size;
        return ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string error_;
};

class ToolFullDiskTest : public ::testing::TestWithParam<Case> {};

TEST_P(ToolFullDiskTest, EveryLineIsWrittenWholeOrRefusedAndAbsent)
{
    const Case &c = GetParam();
    std::optional<SmallDisk> disk;
    TempDir plain;
    if (c.limit == Limit::SmallDisk) {
        disk.emplace("1m");
        if (!disk->Mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->Error();
    }
    const std::string d = disk ? disk->Path() : plain.Path();
    ASSERT_EQ(
        RunToolCollecting({"create", d, "Dict", "Word:string:50:required", "Description:blob", "--primary", "Word"})
            .status,
        0);

    std::string input;
    for (int i = 0; i < kLines; ++i)
        input += Key(i) + "\t" + EscapeTsvValue(Description(i)) + "\n";
    std::vector<std::string> args;
    if (c.exclusive)
        args.push_back("--exclusive");
    args.insert(args.end(), {c.put ? "put" : "import", d, "Dict"});
    // Both limits stop the table well before its last line.
    const rlim_t fileSize = c.limit == Limit::FileSize ? 512 * 1024 : RLIM_INFINITY;
    ToolOutcome run = RunToolCollecting(args, input, std::chrono::seconds(120), fileSize);

    // "line N: ..." for each refused line, then the counts.
    std::set<int> refused;
    unsigned long long written = 0, refusedCount = 0;
    for (size_t at = 0, nl; (nl = run.err.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = run.err.substr(at, nl - at);
        int number = 0;
        if (std::sscanf(line.c_str(), "line %d:", &number) == 1) {
            EXPECT_TRUE(refused.insert(number).second) << "reported twice: " << line;
        } else {
            EXPECT_EQ(std::sscanf(line.c_str(), c.put ? "%llu written, %llu refused" : "%llu imported, %llu refused",
                                  &written, &refusedCount),
                      2)
                << line;
        }
    }
    ASSERT_GT(refusedCount, 0u) << "the limit never struck\n" << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(written + refusedCount, unsigned(kLines)) << run.err;
    EXPECT_EQ(refused.size(), refusedCount);

    std::vector<std::string> acknowledged;
    std::string printed;
    for (int i = 0; i < kLines; ++i) {
        if (!refused.count(i + 1)) {
            acknowledged.push_back(Key(i));
            printed += Key(i) + "\n";
        }
    }
    if (c.put) {
        EXPECT_TRUE(run.out == printed) << "put printed a key it did not count, or counted one it did not print";
    }
    if (disk) {
        ASSERT_TRUE(disk->Grow("16m"));
    }
    ToolOutcome exported = RunToolCollecting({"export", d, "Dict"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    std::vector<std::string> keys, notWhole;
    for (size_t at = 0, nl; (nl = exported.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = exported.out.substr(at, nl - at);
        const std::string key = line.substr(0, line.find('\t'));
        keys.push_back(key);
        const int i = std::atoi(key.c_str() + 1);
        if (line != Key(i) + "\t" + EscapeTsvValue(Description(i)))
            notWhole.push_back(key);
    }
    EXPECT_TRUE(notWhole.empty()) << notWhole.size() << " record(s) not whole, the first " << notWhole.front();
    std::vector<std::string> extra, lost;
    std::set_difference(keys.begin(), keys.end(), acknowledged.begin(), acknowledged.end(), std::back_inserter(extra));
    std::set_difference(acknowledged.begin(), acknowledged.end(), keys.begin(), keys.end(), std::back_inserter(lost));
    if (InFlightMayLand(c) && extra.size() == 1 && extra.front() == Key(*refused.begin() - 1))
        extra.clear();
    EXPECT_TRUE(extra.empty()) << extra.size() << " record(s) present though refused, the first " << extra.front();
    EXPECT_TRUE(lost.empty()) << lost.size() << " record(s) counted written are missing, the first " << lost.front();
    ToolOutcome verify = RunToolCollecting({"verify", d, "Dict"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

INSTANTIATE_TEST_SUITE_P(Limits, ToolFullDiskTest,
                         ::testing::Values(Case{"PutSharedSmallDisk", Limit::SmallDisk, false, true},
                                           Case{"PutExclusiveSmallDisk", Limit::SmallDisk, true, true},
                                           Case{"ImportSharedSmallDisk", Limit::SmallDisk, false, false},
                                           Case{"ImportExclusiveSmallDisk", Limit::SmallDisk, true, false},
                                           Case{"PutSharedFileSize", Limit::FileSize, false, true},
                                           Case{"ImportSharedFileSize", Limit::FileSize, false, false},
                                           Case{"PutExclusiveFileSize", Limit::FileSize, true, true},
                                           Case{"ImportExclusiveFileSize", Limit::FileSize, true, false}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tabula
