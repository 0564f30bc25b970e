/*
 * Searches a dictionary's description index from the command line and prints one matching word per
 * line. The dictionary is opened read-only just to take its stamp, and the index is searched only
 * if it exists and carries the same stamp, so hits do not come from an index built for another
 * state of the table. Results go to out and messages to err, while the exit status tells an empty
 * result from a failure.
 */
#include "tools/ToolSearch.h"

#include "dataset/TabulaTable.h"
#include "fulltext/DictionaryIndexes.h"
#include "fulltext/WordText.h"
#include "os/CodePage.h"
#include "tools/CommandLine.h"

#include <exception>
#include <vector>

namespace tabula {

namespace {

constexpr int kNothingFound = 3;
constexpr size_t kMaxWords = 1000;
// The dictionary's words, as the tool reads string fields by default.
constexpr uint16_t kWordCodePage = 1251;

} // namespace

int RunToolSearch(std::span<const std::string> args, std::FILE *out, std::FILE *err)
{
    if (args.size() < 3) {
        std::fprintf(err, "tabula: search needs DIR TABLE TEXT...\n");
        return kExitUsage;
    }
    std::string directory = args[0];
    if (!directory.ends_with('/'))
        directory += '/';
    const std::string &tableName = args[1];
    std::string text;
    // One blank joins the arguments, so the two arguments a b and the single quoted argument "a b"
    // both end up as "a b " once the closing blank is added.
    for (size_t i = 2; i < args.size(); ++i)
        text += (i > 2 ? " " : "") + args[i];
    // The words typed are whole words: the beginning of a word is for typing.
    text += ' ';
    try {
        TTabulaTable dict;
        dict.SetDatabaseName(directory);
        dict.SetTableName(tableName);
        dict.SetReadOnly(true);
        dict.Open();
        const std::string stamp = fulltext::TDictionaryIndexes::StampOf(*dict.Handle());
        fulltext::TTextIndex index(fulltext::TDictionaryIndexes::TextTableName(dict.TableName()));
        // Testing for existence before Open gives a missing index its own message instead of
        // whatever error the engine would raise.
        if (!index.Table().Exists(directory)) {
            std::fprintf(err, "tabula: %s has no description index (%s); the program makes it when it starts\n",
                         tableName.c_str(), index.Table().Layout().TableName.c_str());
            return kExitFailure;
        }
        index.Table().Open(directory);
        if (index.Stamp() != stamp) {
            std::fprintf(err,
                         "tabula: the description index of %s is older than the table; the program rebuilds "
                         "it when it starts\n",
                         tableName.c_str());
            return kExitFailure;
        }
        const auto hits = index.Search(fulltext::Utf8ToUtf16(text), kMaxWords);
        for (const fulltext::TTextHit &hit : hits)
            std::fprintf(out, "%s\n", CodePageToUtf8(hit.Word, kWordCodePage).Text.c_str());
        std::fflush(out);
        return hits.empty() ? kNothingFound : kExitSuccess;
    } catch (const std::exception &e) {
        std::fprintf(err, "tabula: %s\n", e.what());
        return kExitFailure;
    }
}

} // namespace tabula
