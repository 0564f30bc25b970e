// A damaged table reaches the dataset layer only as numbered engine errors:
// every byte of the primary index's descriptor and of the first field
// definition, set to 0xFF in turn, either still opens and reads or fails
// with an engine error, never a crash or another failure. (The field name's
// bytes are left out: a changed name is a table without a field "Word",
// which the persistent field reports as such.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DictFixture.h"

using namespace datasettest;
using namespace platform;

namespace {

void Poke(const std::string &path, size_t offset, char value)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.put(value);
}

} // namespace

TEST_F(DictTest, DamagedDescriptorsGiveOnlyEngineErrors)
{
    CreateAndOpen();
    for (const char *w : {"alpha", "beta", "gamma"})
        AddWord(w, std::string("about ") + w);
    table->Close();
    const std::string dat = FileBytes(Path("Dict.DAT")), idx = FileBytes(Path("Dict.IDX"));

    struct Region {
        const char *File;
        size_t First, Length;
    };
    // Index descriptor 0 sits at 14 in the .IDX header; field definition 1
    // right after the 127-byte .DAT header.
    const Region regions[] = {{"Dict.IDX", 14, 120}, {"Dict.DAT", 127, 2}, {"Dict.DAT", 127 + 33, 70}};
    int opened = 0, refused = 0;
    for (const Region &r : regions) {
        for (size_t at = r.First; at < r.First + r.Length; ++at) {
            std::ofstream(Path("Dict.DAT"), std::ios::binary) << dat;
            std::ofstream(Path("Dict.IDX"), std::ios::binary) << idx;
            Poke(Path(r.File), at, char(0xFF));
            try {
                table->Open();
                table->First();
                while (!table->Eof()) {
                    (void)table->FieldByName("Word").AsString();
                    (void)table->FieldByName("Description").AsString();
                    table->Next();
                }
                (void)table->Locate("Word", TVariant{std::string("be")}, loCaseInsensitivePartialKey);
                table->Close();
                ++opened;
            } catch (const tabula::ETabulaEngineError &) {
                ++refused;
                table->Close();
            } catch (const std::exception &e) {
                ADD_FAILURE() << r.File << " byte " << at << ": " << e.what();
                table->Close();
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}
