// The process-wide registry: sharing, exclusivity, name matching and the
// life of registry entries.

#include <fstream>
#include <sys/stat.h>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "os/OsPath.h"
#include "storage/FileList.h"
#include "storage/FileTestUtil.h"

namespace {

using namespace tabula;
using filetest::CodeOf;
using filetest::DescriptorOf;

// A name per test and kind: memory files live in the one process-wide
// registry, and physical ones in a fresh directory.
struct Kind {
    bool inMemory;
    const char *label;
};
// Tests for one kind only use the index: 0 is memory, 1 is disk.
const Kind kKinds[] = {{true, "memory"}, {false, "disk"}};

class FileListTest : public ::testing::Test {
protected:
    std::string Name(const Kind &k, const std::string &base) const
    {
        // The test's name keeps memory files of different tests apart. Within one test the same
        // base name gives the same file again, which Made and the handlers opened later rely on.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (k.inMemory)
            return std::string(info->name()) + "_" + base;
        return dir_.File(base);
    }
    // A created, written and closed file.
    std::string Made(const Kind &k, const std::string &base, const std::string &content = "data")
    {
        std::string name = Name(k, base);
        TFileHandler h(name, k.inMemory);
        h.CreateFile();
        h.Write(content.data(), int64_t(content.size()));
        // Creating holds the file exclusively, so without this close a later open would be
        // refused. A memory file keeps its content while closed.
        h.Close();
        return name;
    }
    TempDir dir_;
};

TEST_F(FileListTest, ExclusiveOpensConflictWithEveryOtherOpen)
{
    struct Case {
        bool first, second;
        uint16_t expected;
    };
    const Case cases[] = {{false, false, 0}, {false, true, 11013}, {true, false, 11013}, {true, true, 11013}};
    for (const Kind &k : kKinds) {
        std::string name = Made(k, "x.DAT");
        for (const Case &c : cases) {
            // Both handlers are new in each case and gone at its end, so no open is carried over
            // into the next one.
            TFileHandler a(name, k.inMemory), b(name, k.inMemory);
            a.SetExclusive(c.first);
            b.SetExclusive(c.second);
            a.Open();
            EXPECT_EQ(CodeOf([&] { b.Open(); }), c.expected) << k.label << c.first << c.second;
            EXPECT_EQ(b.IsOpen(), c.expected == 0);
            EXPECT_EQ(b.Handle() == 0, c.expected != 0) << "a failed open leaves the handler closed";
        }
        // Once the exclusive user is gone, the file opens again.
        TFileHandler again(name, k.inMemory);
        again.SetExclusive(true);
        EXPECT_EQ(CodeOf([&] { again.Open(); }), 0) << k.label;
    }
}

TEST_F(FileListTest, SharedOpensShareOneObjectAndOneDescriptor)
{
    std::string name = Made(kKinds[1], "Shared.DAT");
    TFileHandler a(name), b(name);
    a.Open();
    b.Open();
    ASSERT_EQ(a.FileObject(), b.FileObject());
    EXPECT_NE(a.Handle(), b.Handle());
    EXPECT_GE(DescriptorOf(a), 0);
    EXPECT_EQ(DescriptorOf(a), DescriptorOf(b));
    EXPECT_EQ(a.FileObject()->OpenCount(), 2);
    // Keeps the object in hand, so that its count and descriptor can still be read after both
    // handlers are closed.
    auto object = a.SharedFileObject();
    a.Close();
    EXPECT_EQ(object->OpenCount(), 1);
    EXPECT_GE(DescriptorOf(b), 0) << "the descriptor stays while a handle is open";
    b.Close();
    EXPECT_EQ(object->OpenCount(), 0);
    // The descriptor goes with the last handle, although the object and its registry entry live
    // on.
    EXPECT_EQ(std::static_pointer_cast<TPhysicalFile>(object)->Descriptor(), -1);
    EXPECT_EQ(TFileList::Instance().Find(name, false), object) << "a closed entry stays registered";
}

TEST_F(FileListTest, NamesMatchTrimmedWithoutRegardToCaseAndByKind)
{
    for (const Kind &k : kKinds) {
        std::string name = Made(k, "Case.DAT");
        // Removes the 8 characters of "Case.DAT" and puts the name back in other case, with blanks
        // on both ends. The directory part of a disk path keeps its spelling.
        std::string spelled = "  " + name.substr(0, name.size() - 8) + "cASE.dat ";
        TFileHandler a(name, k.inMemory), b(spelled, k.inMemory);
        a.Open();
        b.Open();
        EXPECT_EQ(a.FileObject(), b.FileObject()) << k.label;
    }
    // A memory file and a disk file of one name are different files.
    std::string disk = Made(kKinds[1], "Kind.DAT", "disk");
    // The memory file is given the full disk path as its name, so that only the kind tells the two
    // apart. Different sizes, 0 and 4, show that their contents are apart as well.
    TFileHandler m(disk, true);
    m.CreateFile();
    TFileHandler d(disk, false);
    d.Open();
    EXPECT_NE(m.FileObject(), d.FileObject());
    EXPECT_EQ(filetest::ReadAll(d).size(), 4u);
    EXPECT_EQ(filetest::ReadAll(m).size(), 0u);
}

TEST_F(FileListTest, RenameOrDeleteOfAnOpenFileIsRefused)
{
    for (const Kind &k : kKinds) {
        std::string name = Made(k, "Busy.DAT");
        std::string other = Name(k, "Moved.DAT");
        // The actor never opens the file itself; the refusal comes from the user's handle, found
        // through the shared registry.
        TFileHandler user(name, k.inMemory), actor(name, k.inMemory);
        user.Open();
        EXPECT_EQ(CodeOf([&] { actor.RenameFile(other); }), 11013) << k.label;
        EXPECT_EQ(CodeOf([&] { actor.DeleteFile(); }), 11013) << k.label;
        EXPECT_EQ(actor.FileName(), name) << "a refused rename keeps the name";
        user.Close();
        actor.RenameFile(other);
        EXPECT_EQ(actor.FileName(), other);
        EXPECT_FALSE(TFileHandler::FileExists(name, k.inMemory)) << k.label;
        EXPECT_TRUE(TFileHandler::FileExists(other, k.inMemory)) << k.label;
        actor.DeleteFile();
        EXPECT_FALSE(TFileHandler::FileExists(other, k.inMemory)) << k.label;
        // Deleting removes the registry entry as well, unlike a close, which leaves it.
        EXPECT_EQ(TFileList::Instance().Find(other, k.inMemory), nullptr);
    }
}

TEST_F(FileListTest, RenameNeverReplacesAnExistingFile)
{
    for (const Kind &k : kKinds) {
        std::string a = Made(k, "A.DAT", "aaa"), b = Made(k, "B.DAT", "bb");
        TFileHandler h(a, k.inMemory);
        // The target is closed at this point, so it is its mere existence that refuses the rename,
        // with a code of its own and not the one for a file in use.
        EXPECT_EQ(CodeOf([&] { h.RenameFile(b); }), 11047) << k.label;
        TFileHandler hb(b, k.inMemory);
        hb.Open();
        EXPECT_EQ(filetest::ReadAll(hb).size(), 2u) << k.label;
    }
}

TEST_F(FileListTest, MissingFilesAndBlankNamesAreInvalidPaths)
{
    TFileHandler never("NeverCreated.DAT", true);
    EXPECT_EQ(CodeOf([&] { never.Open(); }), 11010);
    // The registry throws nothing: it returns the error as a negative handle, 11010 as -11010,
    // where the handler throws the code.
    EXPECT_EQ(TFileList::Instance().OpenFile("NeverCreated.DAT", true, false, false, false, false).Handle, -11010)
        << "the registry itself refuses an unknown memory file";
    TFileHandler missing(dir_.File("Missing.DAT"));
    EXPECT_EQ(CodeOf([&] { missing.Open(); }), 11010);
    EXPECT_FALSE(missing.IsOpen());
    // A name is blank when nothing but spaces stands before the extension, with or without a
    // directory in front.
    for (const std::string &blank : {std::string(" .DAT"), dir_.File(".DAT"), std::string("")}) {
        TFileHandler h(blank, true);
        EXPECT_EQ(CodeOf([&] { h.CreateFile(); }), 11010) << "'" << blank << "'";
    }
    EXPECT_EQ(CodeOf([&] { TFileHandler(dir_.File("Gone.DAT")).DeleteFile(); }), 11010);
    EXPECT_EQ(CodeOf([&] { TFileHandler("Gone.DAT", true).DeleteFile(); }), 11010);
    EXPECT_EQ(CodeOf([&] { TFileHandler("Gone.DAT", true).RenameFile("Other.DAT"); }), 11010);
}

TEST_F(FileListTest, CreateTruncatesAClosedFileAndRefusesAnOpenOne)
{
    for (const Kind &k : kKinds) {
        std::string name = Made(k, "C.DAT", "old content");
        TFileHandler a(name, k.inMemory);
        a.Open();
        TFileHandler b(name, k.inMemory);
        EXPECT_EQ(CodeOf([&] { b.CreateFile(); }), 11013) << k.label;
        a.Close();
        // With the other handle closed, creating works on the existing file and empties it, so the
        // 11 old bytes are gone.
        b.CreateFile();
        EXPECT_EQ(b.FileSize(), 0) << k.label;
        TFileHandler c(name, k.inMemory);
        // This refusal comes from b, still open since it created the file, although nobody asked
        // for exclusive use.
        EXPECT_EQ(CodeOf([&] { c.Open(); }), 11013) << "files are created exclusive";
    }
}

TEST_F(FileListTest, TemporaryFilesGoAwayWithTheirLastHandle)
{
    // Memory: the object is freed at its last close.
    TFileHandler m(Name(kKinds[0], "Tmp.DAT"), true);
    m.SetTemporary(true);
    m.CreateFile();
    m.Write("abc", 3);
    m.Close();
    EXPECT_EQ(TFileList::Instance().Find(m.FileName(), true), nullptr);
    EXPECT_FALSE(m.FileExists());

    // Disk: creating marks the file only; opening it temporary deletes it
    // when the last handle closes.
    std::string path = dir_.File("Tmp.DAT");
    TFileHandler created(path);
    created.SetTemporary(true);
    created.CreateFile();
    created.Close();
    EXPECT_TRUE(os::PathExists(path));
    TFileHandler a(path), b(path);
    // Only a opens the file as temporary, yet closing a deletes nothing while b is open. The mark
    // stays with the shared file, and the close of b, a plain handler, removes it.
    a.SetTemporary(true);
    a.Open();
    b.Open();
    a.Close();
    EXPECT_TRUE(os::PathExists(path));
    b.Close();
    EXPECT_FALSE(os::PathExists(path));
    EXPECT_FALSE(TFileHandler::FileExists(path, false));
}

TEST_F(FileListTest, AClosedEntryDoesNotOutliveItsFileOnDisk)
{
    std::string path = Made(kKinds[1], "Ext.DAT");
    ASSERT_NE(TFileList::Instance().Find(path, false), nullptr);
    // Deletes the file behind the registry's back while its closed entry remains, so an answer
    // taken from the entry alone would be wrong.
    ASSERT_EQ(os::DeletePath(path), 0);
    EXPECT_FALSE(TFileHandler::FileExists(path, false));
    TFileHandler h(path);
    EXPECT_EQ(CodeOf([&] { h.Open(); }), 11010);
}

TEST_F(FileListTest, TableFilesCopiedFromWindowsOpenInAnyCase)
{
    std::string lower = dir_.File("dict.dat");
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before
    // the lookup.
    std::ofstream(lower) << "12345";
    std::string asked = dir_.File("Dict.DAT");
    EXPECT_TRUE(TFileHandler::FileExists(asked, false));
    TFileHandler h(asked);
    h.Open();
    EXPECT_EQ(h.FileSize(), 5);
    h.Close();
    h.RenameFile(dir_.File("Renamed.DAT"));
    // The rename has to move the file really found, dict.dat, and not the spelling that was asked
    // for.
    EXPECT_FALSE(os::PathExists(lower));
    EXPECT_TRUE(os::PathExists(dir_.File("Renamed.DAT")));
}

TEST_F(FileListTest, ThreadsOpeningAndClosingOneFileKeepTheCountRight)
{
    for (const Kind &k : kKinds) {
        std::string name = Made(k, "Many.DAT", std::string(100, 'm'));
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    // With 6 threads of 200 passes each, first opens and last closes keep meeting,
                    // which is where a count kept without locking would go wrong.
                    TFileHandler h(name, k.inMemory);
                    h.Open();
                    char c = 0;
                    {
                        // The threads share the file's one position, so seek and read must stay
                        // together. Byte 99 is the last of the 100.
                        TFileLockGuard guard(h);
                        h.Seek(99, soFromBeginning);
                        h.Read(&c, 1);
                    }
                    failures += c != 'm';
                }
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0) << k.label;
        // The entry must still be there after the last close, since the file is not temporary, and
        // each open must have been matched by a close.
        auto object = TFileList::Instance().Find(name, k.inMemory);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->OpenCount(), 0) << k.label;
    }
}

} // namespace
