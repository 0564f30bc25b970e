// A saved word survives the death of the process: a child posts through an
// exclusive table (whose changes otherwise wait in the write-back caches),
// flushes, and is killed with SIGKILL; the parent then finds the word.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DictFixture.h"

using namespace datasettest;
using namespace platform;

TEST_F(DictTest, PostedAndFlushedRecordSurvivesSigkill)
{
    Create();
    const std::string description(2000, 'd');
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        char status = 'E';
        try {
            table->Open();
            AddWord("survivor", description);
            AddWord("another", "x");
            table->FlushBuffers();
            status = 'F';
        } catch (...) {
        }
        (void)!write(ready[1], &status, 1);
        for (;;)
            pause(); // killed here, tables still open
    }
    close(ready[1]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus));
    ASSERT_EQ(status, 'F') << "the child could not post and flush";

    table->Open();
    EXPECT_EQ(table->RecordCount(), 2);
    ASSERT_TRUE(table->FindByKey({TVariant{std::string("survivor")}}));
    EXPECT_EQ(table->FieldByName("Description").AsString(), description);
    EXPECT_TRUE(table->FindByKey({TVariant{std::string("another")}}));
}
