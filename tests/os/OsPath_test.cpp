/*
 * Checks the path helpers on files in a temporary directory: the read-only attribute, renaming,
 * deleting, look-up regardless of case and canonical paths. Failures are reported as errno values
 * or as false, but FindFileNoCase returns the path it was given when it finds no single match.
 */
#include <cerrno>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/OsPath.h"

namespace {

using namespace tabula::os;

// The stream is a temporary, so the file is flushed and closed before the function returns and
// later calls see its content.
void Touch(const std::string &path, const std::string &content = "x") { std::ofstream(path) << content; }

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OsPathTest, ReadOnlyAttributeComesFromPermissionBits)
{
    // Root passes access() for every file, so the attribute must come from
    // st_mode; the test is meaningful under root as well.
    TempDir dir;
    std::string f = dir.File("a.DAT");
    Touch(f);
    // Starts as the opposite of the expected answer, so a call that does not set it fails the
    // test.
    bool ro = true;
    ASSERT_EQ(IsReadOnlyFile(f, ro), 0);
    EXPECT_FALSE(ro);
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    ASSERT_EQ(IsReadOnlyFile(f, ro), 0);
    EXPECT_TRUE(ro);
    EXPECT_EQ(IsReadOnlyFile(dir.File("missing.DAT"), ro), ENOENT);
}

TEST(OsPathTest, RenameRefusesToReplaceAnExistingFile)
{
    TempDir dir;
    Touch(dir.File("a"), "A");
    Touch(dir.File("b"), "B");
    EXPECT_EQ(RenamePath(dir.File("a"), dir.File("b")), EEXIST);
    // The target's old content shows that the refused rename did not touch it.
    EXPECT_EQ(Slurp(dir.File("b")), "B");
    EXPECT_EQ(RenamePath(dir.File("a"), dir.File("c")), 0);
    EXPECT_FALSE(PathExists(dir.File("a")));
    EXPECT_EQ(Slurp(dir.File("c")), "A");
    EXPECT_EQ(RenamePath(dir.File("a"), dir.File("d")), ENOENT);
}

TEST(OsPathTest, ExistsAndDelete)
{
    TempDir dir;
    Touch(dir.File("f"));
    EXPECT_TRUE(PathExists(dir.File("f")));
    EXPECT_FALSE(PathExists(dir.Path())) << "a directory is not a file";
    EXPECT_FALSE(PathExists(""));
    EXPECT_EQ(DeletePath(dir.File("f")), 0);
    EXPECT_FALSE(PathExists(dir.File("f")));
    EXPECT_EQ(DeletePath(dir.File("f")), ENOENT);
}

TEST(OsPathTest, FindsTableFilesWithoutRegardToCase)
{
    TempDir dir;
    Touch(dir.File("dict.dat"));
    Touch(dir.File("Exact.DAT"));
    // These two need a case-sensitive file system; elsewhere both names would be one file.
    Touch(dir.File("twin.dat"));
    Touch(dir.File("TWIN.DAT"));
    EXPECT_EQ(FindFileNoCase(dir.File("Dict.DAT")), dir.File("dict.dat"));
    EXPECT_EQ(FindFileNoCase(dir.File("Exact.DAT")), dir.File("Exact.DAT"));
    EXPECT_EQ(FindFileNoCase(dir.File("None.DAT")), dir.File("None.DAT"));
    // Two candidates: which one was meant cannot be told.
    EXPECT_EQ(FindFileNoCase(dir.File("Twin.Dat")), dir.File("Twin.Dat"));
    EXPECT_EQ(FindFileNoCase(dir.File("nodir/x.DAT")), dir.File("nodir/x.DAT"));
}

TEST(OsPathTest, CanonicalPathJoinsSpellingsOfOneDirectory)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0700), 0);
    std::string a, b;
    ASSERT_TRUE(CanonicalPath(dir.Path(), a));
    // The path goes through sub and back, so sub has to exist for it to resolve.
    ASSERT_TRUE(CanonicalPath(dir.File("sub/.."), b));
    EXPECT_EQ(a, b);
    std::string untouched = "keep";
    EXPECT_FALSE(CanonicalPath(dir.File("missing"), untouched));
    EXPECT_EQ(untouched, "keep");
}

} // namespace
