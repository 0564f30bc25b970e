// Import of words from delimited text and dictd dictionaries: what the readers
// make of the files, what the importer writes and refuses, and that an
// import stopped by a cancel or a SIGKILL leaves every word it saved.

#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/DictionaryTestTable.h"
#include "app/DictionaryImport.h"
#include "app/RtfReader.h"
#include "app/TabulaTables.h"
#include "engine/DataCursor.h"
#include "engine/Maintenance.h"
#include "widgets/TableText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextDocument>

#include <zlib.h>

#include <csignal>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using apptest::Dictionary;
using apptest::ExpectedText;
using apptest::TImportChild;
using apptest::UnfixedFindings;

// Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own. The
// buffer is sized from deflateBound, so one deflate call with Z_FINISH takes all the input and
// must report the end of the stream. The result is then cut to the bytes really written.
QByteArray Gzip(const QByteArray &data)
{
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// Opening with WriteOnly truncates, so a test can call this again on the same path to replace the
// file, as the dictd tests do with their index.
void WriteFile(const std::string &path, const QByteArray &bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Numbers the rows from 1 in the order given. The importer tests look up refusals by these
// numbers, so inserting a row shifts the expected ones after it.
std::vector<TImportEntry> Entries(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    std::vector<TImportEntry> out;
    qint64 n = 0;
    for (auto [w, d] : rows) {
        TImportEntry e;
        e.Word = QString::fromUtf8(w);
        e.Description = QString::fromUtf8(d);
        e.IsRtf = e.Description.startsWith(QLatin1String("{\\rtf"));
        e.Number = ++n;
        out.push_back(e);
    }
    return out;
}

// ------------------------------------------------------------------ readers

TEST(ImportText, LinesBecomeEntries)
{
    // One input with the separator to use, the word and description of every entry expected from
    // it, and the name of the encoding the reader must report.
    struct Case {
        const char *name;
        QByteArray bytes;
        TTextSeparator separator;
        std::vector<std::pair<QString, QString>> expected;
        QString encoding;
    };
    // Only the first separator splits a line: "fox\ta\tb" gives the description "a\tb", and
    // "c,d,e" gives "d,e". A heading line such as "word,text" is an entry like the others. The
    // bytes EA EE F2 are not valid UTF-8, because EA must be followed by a continuation byte and
    // EE is not one. The UTF-16 sample needs its length, 10, since it contains zero bytes, and its
    // literal is split so that the "a" is not read as part of the \xFE escape.
    const Case cases[] = {
        {"tabs, escapes, extra columns, CRLF, blank lines",
         "cat\tкошка\r\n\r\ndog\tпёс\\nсобака\\t\\\\x\nfox\ta\tb\nlone\n",
         TTextSeparator::Detect,
         {{"cat", "кошка"}, {"dog", "пёс\nсобака\t\\x"}, {"fox", "a\tb"}, {"lone", ""}},
         "UTF-8"},
        {"comma-separated with quotes spanning lines",
         "word,text\n\"a, b\",\"say \"\"hi\"\"\nnext line\"\nc,d,e\n",
         TTextSeparator::Comma,
         {{"word", "text"}, {"a, b", "say \"hi\"\nnext line"}, {"c", "d,e"}},
         "UTF-8"},
        {"commas on every line are detected", "a,1\nb,2\n", TTextSeparator::Detect, {{"a", "1"}, {"b", "2"}}, "UTF-8"},
        {"a word list with one comma stays one column",
         "a\nb, c\n",
         TTextSeparator::Detect,
         {{"a", ""}, {"b, c", ""}},
         "UTF-8"},
        {"windows-1251 when not UTF-8",
         "\xEA\xEE\xF2\t\xEA\xEE\xF8\xEA\xE0\n",
         TTextSeparator::Detect,
         {{"кот", "кошка"}},
         "windows-1251"},
        {"UTF-8 with BOM, words trimmed",
         "\xEF\xBB\xBF  \xD1\x91\xD0\xB6 \tx\n",
         TTextSeparator::Detect,
         {{"ёж", "x"}},
         "UTF-8"},
        {"UTF-16 with BOM",
         QByteArray("\xFF\xFE"
                    "a\0\t\0b\0\n\0",
                    10),
         TTextSeparator::Detect,
         {{"a", "b"}},
         "UTF-16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TImportFile f = ReadDelimitedText(c.bytes, c.separator);
        EXPECT_EQ(f.Encoding, c.encoding);
        // Stops the test on a wrong count, since the loop below indexes both lists by the expected
        // size.
        ASSERT_EQ(f.Entries.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(f.Entries[i].Word, c.expected[i].first);
            EXPECT_EQ(f.Entries[i].Description, c.expected[i].second);
        }
    }
    const TImportFile numbered = ReadDelimitedText("a\n\n\"b\nc\",x\nd,y\n", TTextSeparator::Comma);
    ASSERT_EQ(numbered.Entries.size(), 3u);
    EXPECT_EQ(numbered.Entries[1].Number, 3);
    EXPECT_EQ(numbered.Entries[2].Number, 5);
}

TEST(ImportText, RtfDescriptionsAreRecognised)
{
    // Raw RTF keeps its backslashes; RTF written with the escapes gets them back.
    const TImportFile f = ReadDelimitedText("a\t {\\rtf1\\ansi \\'e0\\tab}\nb\tnot {\\rtf1}\nc\t{\\\\rtf1\\\\b x}\n");
    ASSERT_EQ(f.Entries.size(), 3u);
    EXPECT_TRUE(f.Entries[0].IsRtf);
    EXPECT_EQ(f.Entries[0].Description, QStringLiteral("{\\rtf1\\ansi \\'e0\\tab}"));
    EXPECT_FALSE(f.Entries[1].IsRtf);
    EXPECT_TRUE(f.Entries[2].IsRtf);
    EXPECT_EQ(f.Entries[2].Description, QStringLiteral("{\\rtf1\\b x}"));
}

TEST(ImportGzip, DamagedOrOversizedDataIsRefused)
{
    const QByteArray text = QByteArray(100000, 'x') + "end";
    const QByteArray gz = Gzip(text);
    EXPECT_EQ(GunzipBytes(gz), text);
    // A gzip file may consist of several members one after another, and their contents are joined.
    // A reader that stopped at the first end of stream would lose "more".
    EXPECT_EQ(GunzipBytes(gz + Gzip("more")), text + "more");
    EXPECT_THROW(GunzipBytes(gz.left(gz.size() / 2)), EImportFileError);
    QByteArray damaged = gz;
    // The header that zlib writes here is 10 bytes long, so bytes 12 and 13 lie in the compressed
    // data and the damage is not simply a wrong signature.
    damaged[12] = char(damaged[12] ^ 0x55);
    damaged[13] = char(damaged[13] ^ 0xFF);
    EXPECT_THROW(GunzipBytes(damaged), EImportFileError);
    EXPECT_THROW(GunzipBytes("not gzip at all"), EImportFileError);
    // The second argument limits the unpacked size. The data unpacks to 100003 bytes, far over
    // 1000, and is refused although it is undamaged.
    EXPECT_THROW(GunzipBytes(gz, 1000), EImportFileError);
}

TEST(ImportDictd, IndexAndCompressedDataBecomeEntries)
{
    TempDir dir;
    // The first 9 bytes, "meta text", belong to the database's own note, so the "zoo" text starts
    // at offset 9. Offsets and lengths are counted in bytes, and a Cyrillic letter takes two in
    // UTF-8.
    const QByteArray data = "meta textzoo /zu:/\nзоопарк\nwhy\nпочему\nwhy\nзачем\n";
    auto at = [&](const char *s) { return data.indexOf(s); };
    // Writes a number as dictd's index does: base64 digits, the most significant first, without
    // padding. 0 gives "A", because the loop body runs once even for zero, and 64 gives "BA".
    auto b64 = [](qint64 v) {
        static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        QByteArray out;
        do {
            out.prepend(a[v % 64]);
            v /= 64;
        } while (v);
        return out;
    };
    auto line = [&](const char *word, qint64 off, qint64 len) {
        return word + ("\t" + b64(off) + "\t" + b64(len) + "\n");
    };
    // The second search starts one byte after the first match; from the match itself it would find
    // the same "why" again.
    const qint64 why1 = at("why"), why2 = data.indexOf("why", why1 + 1);
    // Each length reaches to the start of the next text, so the slices end in a newline that the
    // expected descriptions no longer have. The two "00" lines must give no entries, and the two
    // lines for "why" become one entry with their texts joined by a blank line.
    const QByteArray index = line("00-database-info", 0, 9) + line("00databaseutf8", 0, 0) +
                             line("zoo", at("zoo"), at("why") - at("zoo")) + line("why", why1, why2 - why1) +
                             line("why", why2, data.size() - why2);
    WriteFile(dir.File("t.index"), index);
    WriteFile(dir.File("t.dict.dz"), Gzip(data));

    const TImportFile f = ReadImportFile(QString::fromStdString(dir.File("t.index")));
    ASSERT_EQ(f.Entries.size(), 2u);
    EXPECT_EQ(f.Entries[0].Word, QStringLiteral("zoo"));
    EXPECT_EQ(f.Entries[0].Description, QStringLiteral("zoo /zu:/\nзоопарк"));
    EXPECT_EQ(f.Entries[1].Word, QStringLiteral("why"));
    EXPECT_EQ(f.Entries[1].Description, QStringLiteral("why\nпочему\n\nwhy\nзачем"));

    // Uncompressed data is read as well; an index that points outside it, or
    // holds a number that is not dictd's base64, is refused.
    std::filesystem::remove(dir.File("t.dict.dz"));
    WriteFile(dir.File("t.dict"), data);
    EXPECT_EQ(ReadDictd(QString::fromStdString(dir.File("t.index"))).Entries.size(), 2u);
    // The four bad lines are a range ending one byte past the data (size - 2 + 3), a character
    // outside the base64 alphabet, a missing length, and an offset of 13 digits. Thirteen digits
    // stand for 78 bits, more than a 64-bit number has, even though all of them are zero digits
    // here.
    for (const QByteArray &bad : {line("zoo", data.size() - 2, 3), QByteArray("zoo\tA*\tB\n"), QByteArray("zoo\tA\n"),
                                  QByteArray("zoo\tAAAAAAAAAAAAA\tB\n")}) {
        WriteFile(dir.File("t.index"), bad);
        EXPECT_THROW(ReadDictd(QString::fromStdString(dir.File("t.index"))), EImportFileError) << bad.constData();
    }
    std::filesystem::remove(dir.File("t.dict"));
    // With both the packed and the plain data file gone, the index alone must give an error and
    // not an empty list.
    EXPECT_THROW(ReadDictd(QString::fromStdString(dir.File("t.index"))), EImportFileError);
}

// Damaged and hostile bytes: every reader either gives entries or refuses
// with EImportFileError; under the sanitizers a read past a buffer fails too.
TEST(ImportReaders, DamagedBytesGiveEntriesOrAnImportError)
{
    // The fixed seed makes every run damage the same bytes, so a failure can be repeated. Adding
    // or moving a call to rng changes all the rounds after it.
    std::mt19937 rng(12);
    const QByteArray sample = "a,\"b\"\"c\nd\"\nw\t\\x4\\\t{\\rtf1 \\'e0}\r\n\xEA\xEE\xF2\t\xD1\x91\n";
    const QByteArray gz = Gzip(QByteArray(5000, 'q') + sample);
    TempDir dir;
    for (int round = 0; round < 1500; ++round) {
        // Each round starts again from the intact samples, so damage does not pile up and the text
        // cannot drift into pure noise.
        QByteArray text = sample;
        QByteArray packed = gz;
        // The limit is drawn anew before each pass. The first pass always runs, since 0 is less
        // than 1, and there are at most six.
        for (int k = 0; k < 1 + int(rng() % 6); ++k) {
            text[qsizetype(rng() % uint32_t(text.size()))] = char(rng());
            packed[qsizetype(rng() % uint32_t(packed.size()))] = char(rng());
        }
        if (rng() % 4 == 0)
            packed.truncate(qsizetype(rng() % uint32_t(packed.size())));
        // Delimited text has no invalid form for these readers, so any bytes must give entries
        // without throwing. The packed data below may be refused, but only with EImportFileError;
        // another exception leaves the catch and fails the test.
        for (TTextSeparator sep : {TTextSeparator::Detect, TTextSeparator::Tab, TTextSeparator::Comma})
            EXPECT_NO_THROW(ReadDelimitedText(text, sep));
        try {
            GunzipBytes(packed, 1 << 20);
        } catch (const EImportFileError &) {
        }
        // Files are written only in every tenth round, 150 times in all. The decimal digits put
        // into the index are base64 digits as well: "63" reads as 58 * 64 + 55 = 3767, an offset
        // inside the undamaged data of a little over 5000 bytes. Many lines thus get past the
        // number parsing and reach the range check.
        if (round % 10 == 0) {
            // An index of random lines over the damaged data.
            QByteArray index;
            for (int l = 0; l < 4; ++l) {
                QByteArray line =
                    "w\t" + QByteArray::number(int(rng() % 64)) + "\t" + QByteArray::number(int(rng() % 64));
                // Every character, the tabs included, has one chance in eight of being replaced,
                // so the damage can hit the column structure as well as the numbers.
                for (char &c : line)
                    if (rng() % 8 == 0)
                        c = char(rng());
                index += line + "\n";
            }
            WriteFile(dir.File("r.index"), index);
            WriteFile(dir.File("r.dict.dz"), packed);
            try {
                ReadDictd(QString::fromStdString(dir.File("r.index")));
            } catch (const EImportFileError &) {
            }
        }
    }
}

// ------------------------------------------------------------------ importer

TEST(DictionaryImporter, WritesNewWordsAndReportsEveryRefusal)
{
    TempDir dir;
    Dictionary d(dir.Path());
    TDictionaryImporter first(d.Table(), TExistingWords::Keep);
    // Puts two words in place for the runs below: кот, which the list brings again, and dog, which
    // it never mentions and which must survive both modes.
    const TImportSummary s0 = first.Run(Entries({{"кот", "старое"}, {"dog", "old"}}));
    EXPECT_EQ(s0.Imported, 2);

    // Fifty characters is the longest word the table takes; the same word with one more "w" must
    // be refused and not cut short.
    const std::string fifty(50, 'w');
    // Mixes windows-1251 bytes, which spell кот, with a Unicode escape for № whose "?" is the
    // fallback for older readers. Both forms must show in the plain text checked below.
    const std::string rtf = "{\\rtf1\\ansi\\ansicpg1251 {\\b \\'ea\\'ee\\'f2} \\u8470?}";
    const auto entries = Entries({
        {"кот", "новое"}, // there already
        {fifty.c_str(), "fits"},
        {(fifty + "w").c_str(), "long"}, // one character too many
        {"café", "x"},                   // é has no windows-1251 byte
        {"", "описание без слова"},
        {"rtf", rtf.c_str()},
        {"broken", "{\\rtf1 {\\b unclosed"},
        {"пусто", ""},
        {"кот", "ещё раз"},
    });
    // Both modes run on the same table, and the order matters: the Replace counts include the
    // three words that the Keep run added.
    for (TExistingWords mode : {TExistingWords::Keep, TExistingWords::Replace}) {
        SCOPED_TRACE(mode == TExistingWords::Keep ? "keep" : "replace");
        TDictionaryImporter importer(d.Table(), mode);
        std::vector<QString> saved;
        // Collects the words as the importer reports them. Their number must equal the imported
        // and replaced ones together, so a refused entry must not be reported as saved.
        importer.OnWordSaved = [&](const TImportEntry &e, bool) { saved.push_back(e.Word); };
        qint64 calls = 0;
        // Progress is reported once for every entry, refused ones included, with done rising by
        // one each time. Returning true lets the run go on.
        const TImportSummary s = importer.Run(entries, [&](qint64 done, qint64 total) {
            EXPECT_EQ(done, ++calls);
            EXPECT_EQ(total, qint64(entries.size()));
            return true;
        });
        EXPECT_TRUE(s.Error.isEmpty()) << s.Error.toStdString();
        EXPECT_FALSE(s.Cancelled);
        EXPECT_EQ(s.Processed, qint64(entries.size()));
        std::map<qint64, TSkipReason> skipped;
        for (const TImportSkip &k : s.Skipped)
            skipped[k.Number] = k.Reason;
        // The keys are row numbers in the list above, counted from 1. These four are refused in
        // either mode.
        std::map<qint64, TSkipReason> expected = {{3, TSkipReason::TooLong},
                                                  {4, TSkipReason::Unrepresentable},
                                                  {5, TSkipReason::NoWord},
                                                  {7, TSkipReason::BadRtf}};
        // Of the 9 rows 4 are always refused. Keep also refuses both rows for кот, the first and
        // the ninth, which leaves 3 to import. Replace writes the remaining 5, all of them over
        // words already there.
        if (mode == TExistingWords::Keep) {
            expected[1] = TSkipReason::Exists;
            expected[9] = TSkipReason::Exists;
            EXPECT_EQ(s.Imported, 3); // fifty, rtf, пусто
            EXPECT_EQ(s.Replaced, 0);
        } else {
            EXPECT_EQ(s.Imported, 0);
            EXPECT_EQ(s.Replaced, 5); // кот twice, and the three of the first round
        }
        EXPECT_EQ(skipped, expected);
        EXPECT_EQ(int(saved.size()), s.Imported + s.Replaced);
        for (const TImportSkip &k : s.Skipped)
            if (k.Reason == TSkipReason::Unrepresentable) {
                // The detail names the character that has no windows-1251 byte, and the message
                // shown to the user must contain it.
                EXPECT_EQ(k.Detail, QStringLiteral("é"));
                EXPECT_TRUE(SkipReasonText(k).contains(QStringLiteral("é")));
            }

        const auto words = d.Words();
        // The five are кот, dog, the fifty-letter word, rtf and пусто. With Replace the last row
        // for a word wins, so кот ends as "ещё раз" and not as "новое".
        EXPECT_EQ(words.size(), 5u);
        EXPECT_EQ(words.at(QStringLiteral("кот")),
                  mode == TExistingWords::Keep ? QStringLiteral("старое") : QStringLiteral("ещё раз"));
        EXPECT_EQ(words.at(QString::fromStdString(fifty)), QStringLiteral("fits"));
        EXPECT_EQ(words.at(QStringLiteral("rtf")), QStringLiteral("кот №"));
        EXPECT_EQ(words.at(QStringLiteral("пусто")), QString());
        EXPECT_EQ(words.count(QString::fromStdString(fifty + "w")), 0u);
    }
    // Valid RTF is stored as it came.
    ASSERT_TRUE(d.Table().Locate("Word", platform::TVariant(std::string("rtf")), platform::loNone));
    // Compares the stored bytes, where the map above compares only the plain text. RTF that was
    // read and written again could show the same text and still fail here.
    EXPECT_EQ(d.Table().FieldByName("Description").AsString(), rtf);
    EXPECT_EQ(d.Table().FieldByName("Description").IsNull(), false);
    ASSERT_TRUE(
        d.Table().Locate("Word", platform::TVariant(platform::ToTableText(QStringLiteral("пусто"))), platform::loNone));
    // An empty description is stored as null, not as an RTF document without text.
    EXPECT_TRUE(d.Table().FieldByName("Description").IsNull());
}

TEST(DictionaryImporter, FreeDictEnglishRussianGivesEveryHeadword)
{
    const QString index = QStringLiteral("/usr/share/dictd/freedict-eng-rus.index");
    if (!QFileInfo::exists(index))
        GTEST_SKIP() << "dict-freedict-eng-rus is not installed";
    const TImportFile f = ReadImportFile(index);
    // Every headword of the index but the database's own notes.
    QFile indexFile(index);
    ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
    // A set, because the index may list a headword on several lines, while the reader joins those
    // into one entry.
    QSet<QString> headwords;
    for (const QByteArray &line : indexFile.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith("00database") && !line.startsWith("00-database-"))
            headwords.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
    ASSERT_EQ(f.Entries.size(), size_t(headwords.size()));

    TempDir dir;
    Dictionary d(dir.Path());
    QElapsedTimer timer;
    timer.start();
    const TImportSummary s = TDictionaryImporter(d.Table(), TExistingWords::Keep).Run(f.Entries);
    ::testing::Test::RecordProperty("milliseconds", int(timer.elapsed()));
    EXPECT_TRUE(s.Error.isEmpty()) << s.Error.toStdString();
    // Only headwords windows-1251 cannot hold (attaché, curaçao, visé) are
    // refused, each with its reason.
    QSet<QString> refused;
    for (const TImportSkip &k : s.Skipped) {
        EXPECT_EQ(k.Reason, TSkipReason::Unrepresentable) << k.Word.toStdString();
        EXPECT_FALSE(platform::TryToTableText(k.Word)) << k.Word.toStdString();
        refused.insert(k.Word);
    }
    // The cap keeps the checks above from passing when a fault in the conversion refuses a large
    // part of the dictionary with the same reason.
    EXPECT_LE(refused.size(), 10);
    const auto words = d.Words();
    // Each headword must end up either stored or refused, with none lost without a report.
    EXPECT_EQ(qsizetype(words.size()), headwords.size() - refused.size());
    EXPECT_EQ(s.Imported, int(words.size()));
    int checked = 0;
    for (const TImportEntry &e : f.Entries) {
        if (refused.contains(e.Word))
            continue;
        auto it = words.find(e.Word);
        ASSERT_NE(it, words.end()) << e.Word.toStdString();
        EXPECT_EQ(it->second, ExpectedText(e)) << e.Word.toStdString();
        EXPECT_FALSE(it->second.isEmpty());
        ++checked;
    }
    EXPECT_EQ(checked, int(words.size()));
}

TEST(DictionaryImporter, WordListGivesItsDistinctWords)
{
    const QString path = QStringLiteral("/usr/share/dict/words");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "wamerican is not installed";
    const TImportFile f = ReadImportFile(path);
    // Distinct as the case-sensitive primary index counts them: by the
    // windows-1251 bytes; the rest is refused with its reason.
    std::set<std::string> distinct;
    int unrepresentable = 0;
    for (const TImportEntry &e : f.Entries) {
        // Counts on its own what the importer should do, straight from the entries, so the totals
        // below do not rest on the importer's own figures.
        if (std::optional<std::string> bytes = platform::TryToTableText(e.Word))
            distinct.insert(*bytes);
        else
            ++unrepresentable;
    }
    TempDir dir;
    QElapsedTimer timer;
    timer.start();
    {
        Dictionary d(dir.Path());
        const TImportSummary s = TDictionaryImporter(d.Table(), TExistingWords::Keep).Run(f.Entries);
        ::testing::Test::RecordProperty("milliseconds", int(timer.elapsed()));
        ::testing::Test::RecordProperty("refused", int(s.Skipped.size()));
        EXPECT_TRUE(s.Error.isEmpty()) << s.Error.toStdString();
        EXPECT_EQ(s.Imported, int(distinct.size()));
        int refusedUnrepresentable = 0;
        for (const TImportSkip &k : s.Skipped) {
            // A refusal for another reason has to be a duplicate of a word already stored, since
            // the table starts empty and the list has no descriptions to reject.
            if (k.Reason == TSkipReason::Unrepresentable)
                ++refusedUnrepresentable;
            else
                EXPECT_EQ(k.Reason, TSkipReason::Exists) << k.Word.toStdString();
        }
        EXPECT_EQ(refusedUnrepresentable, unrepresentable);
        EXPECT_EQ(s.Imported + int(s.Skipped.size()), int(f.Entries.size()));
        EXPECT_EQ(d.Table().RecordCount(), int(distinct.size()));
    }
    // The words are on the disk, in a table that reopens with all of them.
    Dictionary again(dir.Path());
    EXPECT_EQ(again.Table().RecordCount(), int(distinct.size()));
}

TEST(DictionaryImporter, CancelKeepsTheWordsBefore)
{
    std::vector<TImportEntry> entries;
    for (int i = 0; i < 600; ++i) {
        TImportEntry e;
        e.Word = QStringLiteral("слово%1").arg(i, 4, 10, QLatin1Char('0'));
        e.Description = QStringLiteral("описание %1").arg(i);
        e.Number = i + 1;
        entries.push_back(e);
    }
    TempDir dir;
    {
        Dictionary d(dir.Path());
        TDictionaryImporter importer(d.Table(), TExistingWords::Keep);
        // The callback is asked after an entry is done. It returns false at 300, so the 300th word
        // is already saved and the 301st is never begun, which gives exactly 300 and not 299.
        const TImportSummary s = importer.Run(entries, [](qint64 done, qint64) { return done < 300; });
        EXPECT_TRUE(s.Cancelled);
        EXPECT_EQ(s.Imported, 300);
        EXPECT_EQ(s.Processed, 300);
    }
    Dictionary d(dir.Path());
    const auto words = d.Words();
    ASSERT_EQ(words.size(), 300u);
    // The words kept must be the first 300 in the order of the list, each with its own
    // description.
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(words.at(entries[size_t(i)].Word), entries[size_t(i)].Description);
}

// A child process imports and reports each saved word on a pipe; it is
// killed in the middle. The dictionary then opens, as the program opens it,
// with every reported word and its description, and at most the one word
// that was being written besides.
TEST(DictionaryImporter, SigkillKeepsEveryReportedWord)
{
    // The descriptions repeat their text from 1 to 60 times, depending on i, so short and long
    // ones alternate and the kill can come while either kind is being written.
    std::vector<TImportEntry> entries;
    for (int i = 0; i < 3000; ++i) {
        TImportEntry e;
        e.Word = QStringLiteral("w%1").arg(i, 5, 10, QLatin1Char('0'));
        // Long enough for several BLOB blocks now and then.
        e.Description = QStringLiteral("описание %1 ").arg(i).repeated(1 + i % 60);
        e.Number = i + 1;
        entries.push_back(e);
    }
    // One kill comes early and one after many more writes, each in a fresh directory. Both are far
    // below 3000 entries, so the child should still be at work.
    for (int killAfter : {40, 700}) {
        SCOPED_TRACE("kill after " + std::to_string(killAfter));
        TempDir dir;
        {
            // Creates the tables and closes them again before the child starts, so the child opens
            // an existing dictionary that this process no longer holds.
            Dictionary create(dir.Path());
        }
        TImportChild child(dir.Path(), entries);
        ASSERT_TRUE(child.Started());
        child.AwaitReports(size_t(killAfter));
        ASSERT_TRUE(child.Kill()) << "the child ended before the kill";
        // Read after the kill, because the child may have saved and reported more words between
        // the end of the wait and the signal. The number can therefore be above killAfter but not
        // below it.
        const int reported = int(child.Reported());
        ASSERT_GE(reported, killAfter);

        Dictionary d(dir.Path());
        const auto words = d.Words();
        // A word is reported after it is saved. A kill between the two leaves one word in the
        // table that was never reported, and no more than one, as the words are written one at a
        // time.
        ASSERT_GE(words.size(), size_t(reported));
        ASSERT_LE(words.size(), size_t(reported) + 1);
        for (int i = 0; i < reported; ++i)
            EXPECT_EQ(words.at(entries[size_t(i)].Word), entries[size_t(i)].Description) << i;
        if (words.size() > size_t(reported)) {
            // The extra word must be the next one in the list. Only its presence is checked, not
            // its description, since the child never reported it as saved.
            EXPECT_EQ(words.count(entries[size_t(reported)].Word), 1u);
        }
        // What the program opened verifies clean.
        EXPECT_EQ(UnfixedFindings(d), "");
    }
}

} // namespace
