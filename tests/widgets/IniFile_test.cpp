/*
 * Checks INI reading and writing on real files in a temporary directory, and the parser alone on
 * bytes in memory. Put and Get move raw bytes without going through TIniFile, so its input is
 * known exactly and its output is compared byte for byte. Several TIniFile objects on one path
 * play the part of separate programs sharing the file, or show what really reached the disk. The
 * helpers resolve names against root_, which the failed-write test points to a new directory for
 * each of its cases.
 */
#include "widgets/IniFile.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

using platform::EIniFileException;
using platform::TIniDocument;
using platform::TIniFile;

namespace {

// The members are public because the lambdas in the failed-write test reach them through a plain
// IniFileTest reference, which protected access would not allow from a derived test class.
class IniFileTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Each test gets a new fixture object and with it an empty directory, which QTemporaryDir
        // removes when the fixture is destroyed.
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path();
    }

    QString Path(const QString &name = QStringLiteral("settings.ini")) const { return root_ + u'/' + name; }

    void Put(const QByteArray &bytes, const QString &name = QStringLiteral("settings.ini")) const
    {
        // The file is closed when f goes out of scope, so the bytes are written out before the
        // caller opens the path again.
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    QByteArray Get(const QString &name = QStringLiteral("settings.ini")) const
    {
        QFile f(Path(name));
        // The marker tells a file that cannot be opened, be it missing or a directory, from an
        // empty one, which gives an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QStringList Entries() const
    {
        // Hidden and System are included so that a temporary file with a dot name or a dangling
        // link would be noticed too.
        return QDir(root_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir_;
    QString root_; // where the files of the current case live
};

TEST_F(IniFileTest, WriteKeepsCommentsOtherSectionsAndLineEndings)
{
    // The input mixes what a rewrite could damage: CRLF endings, padding around a key, a line that
    // is no key at all and a last line without an ending.
    Put("; written by hand\r\n"
        "[Main Window]\r\n"
        "Height=318\r\n"
        "  Width = 441  \r\n"
        "\r\n"
        "; the next section belongs to a plug-in\r\n"
        "[Plugin]\r\n"
        "Colour=red\r\n"
        "garbage line without equals\r\n"
        "[Language]\r\n"
        "LangID=1");
    TIniFile ini(Path());
    // A changed key has its whole line rewritten, so the padding around Width goes. A new key such
    // as Left follows the last key of its section, before the blank line that closes it.
    ini.WriteInteger("Main Window", "Width", 500);
    ini.WriteInteger("Main Window", "Left", 104);
    // LangID stood on the unterminated last line. It ends up with the file's own CRLF, and the new
    // section follows after a blank line.
    ini.WriteInteger("Language", "LangID", 0);
    ini.WriteString("Description", "Dictionery Name", "Mine");

    EXPECT_EQ(Get(), QByteArray("; written by hand\r\n"
                                "[Main Window]\r\n"
                                "Height=318\r\n"
                                "Width=500\r\n"
                                "Left=104\r\n"
                                "\r\n"
                                "; the next section belongs to a plug-in\r\n"
                                "[Plugin]\r\n"
                                "Colour=red\r\n"
                                "garbage line without equals\r\n"
                                "[Language]\r\n"
                                "LangID=0\r\n"
                                "\r\n"
                                "[Description]\r\n"
                                "Dictionery Name=Mine\r\n"));
    EXPECT_EQ(ini.ReadString("Plugin", "Colour", ""), "red");
    // The line without an equals sign survives every write, yet it is not reported as a key.
    EXPECT_FALSE(ini.ValueExists("Plugin", "garbage line without equals"));
}

TEST_F(IniFileTest, NewFileHasKeysInTheOrderWritten)
{
    TIniFile ini(Path());
    // Without automatic updates the writes are only collected in memory until UpdateFile.
    ini.SetAutoUpdate(false);
    for (const char *key : {"Left", "Top", "Height", "Width"})
        ini.WriteInteger("Main Window", key, 7);
    ini.WriteInteger("Layouts", "Search Edit", 1);
    ini.WriteInteger("Layouts", "Word List", 2);
    ini.WriteInteger("Layouts", "Translation", 0);
    ini.WriteString("Description", "Dictionery Name", "");
    ini.WriteInteger("Language", "LangID", 1);
    EXPECT_EQ(Get(), "<missing>") << "nothing reaches the disk before UpdateFile";
    ini.UpdateFile();

    EXPECT_EQ(Get(), QByteArray("[Main Window]\nLeft=7\nTop=7\nHeight=7\nWidth=7\n\n"
                                "[Layouts]\nSearch Edit=1\nWord List=2\nTranslation=0\n\n"
                                "[Description]\nDictionery Name=\n\n"
                                "[Language]\nLangID=1\n"));
    // A second object reads the file afresh, so the order comes from the disk and not from the
    // first object's memory.
    EXPECT_EQ(TIniFile(Path()).ReadSection("Main Window"), QStringList({"Left", "Top", "Height", "Width"}));
}

TEST_F(IniFileTest, NamesCompareWithoutLetterCase)
{
    // The Cyrillic names need Unicode case folding, as ASCII folding would leave them different.
    // Spaces and tabs around a name are ignored, but the whole name must match: "Main" does not
    // find "Main Window".
    Put("[Main Window]\nHeight=318\n[Раздел]\nКлюч=значение\n");
    TIniFile ini(Path());
    struct Case {
        const char *section, *key, *expected;
    } cases[] = {
        {"main window", "HEIGHT", "318"}, {"MAIN WINDOW", "height", "318"}, {"  Main Window ", " Height\t", "318"},
        {"РАЗДЕЛ", "ключ", "значение"},   {"раздел", "КЛЮЧ", "значение"},   {"Main", "Height", "<default>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), QString(c.expected)) << c.section << "/" << c.key;

    // Writing through another spelling changes the existing line, not a new one.
    ini.WriteInteger("MAIN WINDOW", "height", 400);
    ini.WriteString("раздел", "ключ", "другое");
    EXPECT_EQ(Get(), QByteArray("[Main Window]\nHeight=400\n[Раздел]\nКлюч=другое\n"));
}

TEST_F(IniFileTest, MissingAndGarbageValuesReadAsTheDefault)
{
    // A number counts only if the whole trimmed value is one and fits an int: " 42 " and "+3" do,
    // while "12abc", "0x10" and 99999999999, which is above 2147483647, give the default.
    Put("[S]\nempty=\nword=abc\ntail=12abc\nhuge=99999999999\nhex=0x10\npadded= 42 \nneg=-7\nplus=+3\n"
        "zero=0\ntwo=2\nyes=yes\n");
    TIniFile ini(Path());
    struct Case {
        const char *key;
        int integer;
        bool boolean;
    } cases[] = {
        {"empty", -1, true}, {"word", -1, true},   {"tail", -1, true}, {"huge", -1, true},
        {"hex", -1, true},   {"padded", 42, true}, {"neg", -7, true},  {"plus", 3, true},
        {"zero", 0, false},  {"two", 2, true},     {"yes", -1, true},  {"missing", -1, true},
    };
    // Booleans go by the number: 0 is false, and 2 or -7 is true. With true as the default, "zero"
    // is the only key here that can read as false.
    for (const Case &c : cases) {
        EXPECT_EQ(ini.ReadInteger("S", c.key, -1), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("S", c.key, true), c.boolean) << c.key;
    }
    EXPECT_EQ(ini.ReadInteger("No Such Section", "zero", 5), 5);
    // The same key with the opposite default shows that "yes" is not understood as true; the
    // default is what came back.
    EXPECT_FALSE(ini.ReadBool("S", "yes", false));
    EXPECT_EQ(ini.ReadString("S", "missing", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("S", "empty", "dflt"), "") << "an empty value is a value";
}

TEST_F(IniFileTest, ValuesReadBackExactlyAsWritten)
{
    // These are values that trimming, unquoting or comment handling could change on the way back.
    // The null QString compares equal to the empty one read from the file.
    const QString values[] = {
        QStringLiteral("Мой словарь"),
        QStringLiteral("  padded  "),
        QStringLiteral("\"quoted\""),
        QStringLiteral("'single'"),
        QStringLiteral("\""),
        QStringLiteral("a=b;c#d[e]"),
        QString(),
        QStringLiteral("tab\tinside"),
        QStringLiteral("日本語 and ελληνικά"),
    };
    {
        TIniFile ini(Path());
        int i = 0;
        for (const QString &v : values)
            ini.WriteString("Values", QString::number(i++), v);
        // Each line break character becomes one space, so "\r\n" leaves two of them between
        // "break" and "here".
        ini.WriteString("Values", "broken", "line\nbreak\r\nhere");
    }
    TIniFile again(Path());
    int i = 0;
    for (const QString &v : values) {
        EXPECT_EQ(again.ReadString("Values", QString::number(i), "<default>"), v) << i;
        ++i;
    }
    EXPECT_EQ(again.ReadString("Values", "broken", ""), "line break  here") << "a line break cannot inject keys";
    // After the loop i is 9, and the key "broken" makes 10. A larger count would mean that a value
    // had spilled over into a line of its own.
    EXPECT_EQ(again.ReadSection("Values").size(), i + 1);
    // The file is UTF-8 text.
    EXPECT_TRUE(Get().contains("0=Мой словарь\n"));
}

TEST_F(IniFileTest, Windows1251FileIsReadAndRewrittenAsUtf8)
{
    // Whether this encoding can be had by name depends on how Qt was built, hence the check.
    QStringEncoder to1251("windows-1251");
    ASSERT_TRUE(to1251.isValid());
    // The bytes cannot pass for UTF-8: the first letter is 0xD1, which would open a two-byte
    // sequence, and the next, 0xEB, is no continuation byte.
    QByteArray name = to1251(QStringLiteral("Словарь"));
    Put("[Description]\r\nDictionery Name=" + name + "\r\n");

    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString("Description", "Dictionery Name", ""), QStringLiteral("Словарь"));
    // Writing an unrelated key converts the whole file, so the old name comes out in UTF-8 as
    // well.
    ini.WriteInteger("Language", "LangID", 0);
    EXPECT_EQ(Get(), QByteArray("[Description]\r\nDictionery Name=Словарь\r\n\r\n[Language]\r\nLangID=0\r\n"));
}

TEST_F(IniFileTest, MissingFileIsCreatedOnlyByAWrite)
{
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("Main Window", "Height", 318), 318);
    EXPECT_FALSE(ini.SectionExists("Main Window"));
    EXPECT_FALSE(ini.ValueExists("Main Window", "Height"));
    EXPECT_TRUE(ini.ReadSections().isEmpty());
    // Removing what is not there counts as no change, so these calls must not create the file
    // either.
    ini.EraseSection("Main Window");
    ini.DeleteKey("Main Window", "Height");
    EXPECT_TRUE(Entries().isEmpty()) << "reading must not create the file";

    ini.WriteInteger("Main Window", "Height", 200);
    EXPECT_EQ(Entries(), QStringList{"settings.ini"}) << "no temporary file may stay behind";
    EXPECT_EQ(TIniFile(Path()).ReadInteger("Main Window", "Height", 0), 200);
}

TEST_F(IniFileTest, EachWriteReplacesTheFileAndLeavesNoTemporaryFile)
{
    Put("[A]\nx=1\n");
    // Mode 0640 differs from the usual 0644 of a new file and from the 0600 of a typical temporary
    // file, so a mode that was not carried over would show.
    ASSERT_EQ(::chmod(QFile::encodeName(Path()).constData(), 0640), 0);
    // An open handle on the old file shows whether it was rewritten in place.
    QFile old(Path());
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));

    TIniFile ini(Path());
    // Automatic updates are on, so each of the 20 writes replaces the file; the last one stores
    // 19.
    for (int i = 0; i < 20; ++i)
        ini.WriteInteger("A", "x", i);
    // The handle still refers to the old file after another has been renamed over its path. An
    // in-place rewrite would show new bytes through it.
    EXPECT_EQ(old.readAll(), QByteArray("[A]\nx=1\n")) << "the file was rewritten in place, not replaced";
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u) << "the file's permissions are kept";
    EXPECT_EQ(Entries(), QStringList{"settings.ini"});
    EXPECT_EQ(Get(), QByteArray("[A]\nx=19\n"));
}

TEST_F(IniFileTest, WriteThroughALinkReplacesTheLinkedFile)
{
    Put("[A]\nx=1\n", "real.ini");
    // The relative target is resolved from the directory of the link, so both names stay inside
    // root_.
    ASSERT_EQ(::symlink("real.ini", QFile::encodeName(Path()).constData()), 0);
    TIniFile(Path()).WriteInteger("A", "x", 2);
    // Renaming a new file onto the link's own path would have turned the link into a regular file
    // and left real.ini unchanged.
    EXPECT_TRUE(QFileInfo(Path()).isSymLink());
    EXPECT_EQ(Get("real.ini"), QByteArray("[A]\nx=2\n"));
}

TEST_F(IniFileTest, FailedWritesLeaveTheFileAsItWas)
{
    // Each case prepares root_ and names the path to open. Plain function pointers suffice because
    // the lambdas capture nothing and are handed the fixture.
    struct Setup {
        const char *what;
        void (*make)(IniFileTest &);
        QString (*path)(const IniFileTest &);
    } setups[] = {
        {"read-only file",
         [](IniFileTest &t) {
             t.Put("[A]\nx=1\n");
             // Renaming over a file needs write permission on the directory only, so a 0444 file
             // is refused only if its own mode is respected.
             ASSERT_EQ(::chmod(QFile::encodeName(t.Path()).constData(), 0444), 0);
         },
         [](const IniFileTest &t) { return t.Path(); }},
        {"directory in its place", [](IniFileTest &t) { ASSERT_TRUE(QDir(t.root_).mkdir("settings.ini")); },
         [](const IniFileTest &t) { return t.Path(); }},
        {"file too large to read whole",
         [](IniFileTest &t) {
             t.Put("[A]\nx=1\n");
             // truncate extends the file with zero bytes to one byte over the limit, so its start
             // still looks like a valid INI file.
             ASSERT_EQ(::truncate(QFile::encodeName(t.Path()).constData(), TIniFile::kMaxFileBytes + 1), 0);
         },
         [](const IniFileTest &t) { return t.Path(); }},
        {"missing directory", [](IniFileTest &) {},
         [](const IniFileTest &t) { return t.Path("no/such/dir/settings.ini"); }},
    };
    int n = 0;
    for (const Setup &s : setups) {
        // Each case has its own numbered directory, so nothing left by one can appear in the
        // entries of the next.
        root_ = dir_.filePath(QString::number(n++));
        ASSERT_TRUE(QDir().mkdir(root_));
        s.make(*this);
        // Listing and content are taken after the preparation and compared again at the end. For
        // the directory and the missing path Get gives its marker both times.
        QStringList entries = Entries();
        QByteArray bytes = Get();

        TIniFile ini(s.path(*this));
        // No case holds a key y, so the default is right everywhere; the point is that reading
        // does not throw even where the file cannot be used.
        EXPECT_EQ(ini.ReadString("A", "y", "dflt"), "dflt") << s.what;
        EXPECT_THROW(ini.WriteInteger("A", "y", 2), EIniFileException) << s.what;
        // The first write failed inside WriteInteger itself. With automatic updates off the write
        // only collects the change, and the error comes from UpdateFile.
        ini.SetAutoUpdate(false);
        ini.WriteInteger("A", "y", 3);
        EXPECT_THROW(ini.UpdateFile(), EIniFileException) << s.what;
        EXPECT_TRUE(ini.Modified()) << s.what << ": the change stays for a later attempt";
        EXPECT_EQ(Entries(), entries) << s.what;
        EXPECT_EQ(Get(), bytes) << s.what;
    }
}

TEST_F(IniFileTest, NamesTheFormatCannotHoldAreRefused)
{
    Put("[A]\nx=1\n");
    TIniFile ini(Path());
    // Each of these would read back as something else: "k=v" would be split at its equals sign,
    // "[x" would look like a section, ";x" like a comment, and "A]B" would close its header early.
    const std::pair<const char *, const char *> bad[] = {
        {"A", "k=v"}, {"A", ""},   {"A", "  "},  {"A", "line\nbreak"},
        {"A", "[x"},  {"A", ";x"}, {"A]B", "k"}, {"A\nB", "k"},
    };
    for (auto [section, key] : bad)
        EXPECT_THROW(ini.WriteString(section, key, "v"), EIniFileException) << section << "/" << key;
    EXPECT_EQ(Get(), QByteArray("[A]\nx=1\n"));
}

TEST_F(IniFileTest, EraseSectionAndDeleteKeyRemoveEveryCopy)
{
    Put("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nX=4\nw=5\n[C]\nv=6\n");
    TIniFile ini(Path());
    // [A] and [a] are one section and x and X one key, so both x=1 and X=4 go. Removing only the
    // first would let the 4 show through.
    ini.DeleteKey("A", "x");
    EXPECT_FALSE(ini.ValueExists("A", "x")) << "the later duplicate must not surface";
    EXPECT_EQ(Get(), QByteArray("[A]\ny=2\n[B]\nz=3\n[a]\nw=5\n[C]\nv=6\n"));
    ini.EraseSection("a");
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_EQ(Get(), QByteArray("[B]\nz=3\n[C]\nv=6\n"));
    EXPECT_EQ(ini.ReadSections(), QStringList({"B", "C"}));
}

TEST_F(IniFileTest, FirstOfDuplicateSectionsAndKeysWins)
{
    Put("[A]\nx=1\nx=2\n[A]\nx=3\ny=4\n");
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);
    EXPECT_FALSE(ini.ValueExists("A", "y")) << "keys of a repeated section are not read";
    // A write changes the line that a read would find, so only the first x becomes 9. Deleting
    // differs, as it removes every copy.
    ini.WriteInteger("A", "x", 9);
    EXPECT_EQ(Get(), QByteArray("[A]\nx=9\nx=2\n[A]\nx=3\ny=4\n"));
}

TEST_F(IniFileTest, SeesChangesMadeByOthersAndKeepsThem)
{
    Put("[A]\nx=1\n");
    TIniFile mine(Path());
    EXPECT_EQ(mine.ReadInteger("A", "x", 0), 1);

    TIniFile(Path()).WriteInteger("B", "other", 2);
    // mine has already read the file once, so it must notice that another object has changed it
    // since.
    EXPECT_EQ(mine.ReadInteger("B", "other", 0), 2);

    mine.SetAutoUpdate(false);
    mine.WriteInteger("A", "x", 5);
    EXPECT_EQ(mine.ReadInteger("A", "x", 0), 5) << "collected writes are visible before UpdateFile";
    TIniFile(Path()).WriteInteger("B", "later", 3);
    EXPECT_EQ(mine.ReadInteger("A", "x", 0), 5) << "re-reading the file keeps collected writes";
    // The update puts the collected x=5 into the file as it is now, not as mine last saw it, so
    // later=3 survives.
    mine.UpdateFile();
    EXPECT_FALSE(mine.Modified());
    EXPECT_EQ(Get(), QByteArray("[A]\nx=5\n\n[B]\nother=2\nlater=3\n"));
}

TEST_F(IniFileTest, BinaryFileDoesNotBreakReadingOrWriting)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(9);
    QByteArray junk;
    for (int i = 0; i < 200000; ++i)
        junk.append(char(random() & 0xFF));
    // The leading newline puts the header on a line of its own whatever the junk ended with.
    junk.append("\n[Main Window]\nHeight=5\n");
    Put(junk);
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadInteger("Main Window", "Height", 0), 5);
    ini.WriteInteger("Main Window", "Width", 6);
    TIniFile again(Path());
    EXPECT_EQ(again.ReadInteger("Main Window", "Height", 0), 5);
    EXPECT_EQ(again.ReadInteger("Main Window", "Width", 0), 6);
}

TEST(IniDocumentTest, UnchangedTextSerializesToTheSameBytes)
{
    // These include a doubled byte order mark, mixed and lone line endings and a missing last
    // newline. The text with zero bytes passes its length, 9, because a plain literal would end at
    // the first of them.
    const QByteArray texts[] = {
        "",
        "\xEF\xBB\xBF[A]\r\nx=1\r\n",
        "\xEF\xBB\xBF\xEF\xBB\xBFx=1",
        "[A]\nx=1\r\ny=2\n\n\r\nno final newline",
        "[A]\r\r\nx=1\r\r\n\r",
        QByteArray("[A]\n\0x=\0\n", 9),
        "   [ spaced ]  trailing\n ; comment\n=novalue\n",
    };
    for (const QByteArray &t : texts)
        EXPECT_EQ(TIniDocument::Parse(t).Serialize(), t) << t.toStdString();
}

TEST(IniDocumentTest, TextThatIsNotUtf8IsReadAsWindows1251)
{
    // The bytes CC E8 F0 and the longer UTF-8 form must give the same word. In the third case the
    // lone D0 is read as the Cyrillic letter Р, and in the last a byte order mark does not make
    // the invalid E9 count as UTF-8.
    struct Case {
        QByteArray bytes;
        bool utf8;
        QString value;
    } cases[] = {
        {"[A]\nk=\xD0\x9C\xD0\xB8\xD1\x80", true, QStringLiteral("Мир")},
        {"[A]\nk=\xCC\xE8\xF0", false, QStringLiteral("Мир")},
        // A sequence cut off at the end of the file is not UTF-8 either; its bytes must not vanish.
        {"[A]\nk=1\xD0", false, QStringLiteral("1Р")},
        {"\xEF\xBB\xBF[A]\nk=\xE9", false, QStringLiteral("й")},
    };
    for (const Case &c : cases) {
        TIniDocument doc = TIniDocument::Parse(c.bytes);
        QString value;
        EXPECT_EQ(doc.WasUtf8(), c.utf8) << c.bytes.toStdString();
        EXPECT_TRUE(doc.FindString("A", "k", value));
        EXPECT_EQ(value, c.value) << c.bytes.toStdString();
    }
}

} // namespace
