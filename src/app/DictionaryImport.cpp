/*
 * Works in two stages that meet in a list of entries: the readers turn a file's bytes into entries
 * without touching the dictionary, and TDictionaryImporter::Run then writes them to the table one
 * by one. ReadImportFile picks the reader by extension: an .index file goes to ReadDictd, which
 * also needs the data file beside it, and other files are decoded by DecodeText and split by
 * ParseTsv or ParseCsv. A file that cannot be used as a whole raises EImportFileError, whereas Run
 * records a skip for a word it cannot take and goes on. Descriptions become RTF bytes only in
 * DescriptionRtf.
 */
#include "app/DictionaryImport.h"

#include "app/RtfReader.h"
#include "app/RtfWriter.h"
#include "app/Translation.h"
#include "dataset/TabulaTable.h"
#include "widgets/TableText.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QTextDocument>

#include <zlib.h>

#include <climits>

namespace {

QByteArray ReadWholeFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw EImportFileError(Translate("Не удается открыть файл %1: %2").arg(path, f.errorString()).toStdString());
    // The size is tested before reading, so an oversized file is never loaded into memory.
    if (f.size() > kMaxImportFileBytes)
        throw EImportFileError(Translate("Файл %1 слишком велик для импорта").arg(path).toStdString());
    QByteArray bytes = f.readAll();
    // readAll returns what it got before a failure, so only the error state tells a short read
    // from a complete one.
    if (f.error() != QFileDevice::NoError)
        throw EImportFileError(Translate("Ошибка чтения файла %1: %2").arg(path, f.errorString()).toStdString());
    return bytes;
}

// Strict UTF-8: a malformed sequence gives false rather than U+FFFD.
bool DecodeUtf8(const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // text is filled even when the result is false, with U+FFFD in place of the bad bytes;
    // DecodeDictd makes use of that.
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Tries the byte order marks first, then strict UTF-8, then windows-1251. The order matters
// because almost any bytes pass as windows-1251, so it can only be the last resort. A file of
// plain ASCII is reported as UTF-8.
QString DecodeText(const QByteArray &bytes, QString &encoding)
{
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = QStringLiteral("UTF-8");
        // The mark settles the encoding, so the result is ignored: malformed bytes turn into
        // U+FFFD and do not send the file on to windows-1251.
        DecodeUtf8(bytes.mid(3), text);
        return text;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        encoding = QStringLiteral("UTF-16");
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return decoder.decode(bytes.mid(2));
    }
    if (DecodeUtf8(bytes, text)) {
        encoding = QStringLiteral("UTF-8");
        return text;
    }
    // Every byte but 0x98 is a character in windows-1251, so a file that is not
    // UTF-8 is taken for the dictionary's own code page.
    encoding = QStringLiteral("windows-1251");
    return platform::FromTableText(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// The tab-separated escapes; any other backslash is an ordinary character.
// RTF pasted into a file as it stands ({\rtf1 ...) is full of backslashes
// that are its own and is taken whole; escaped RTF starts {\\rtf.
QString UnescapeTsv(QStringView field)
{
    // A field that is exactly \N is the null mark of database dumps and gives an empty value.
    if (field == u"\\N")
        return {};
    if (field.trimmed().startsWith(u"{\\rtf"))
        return field.toString();
    if (!field.contains(u'\\'))
        return field.toString();
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 >= field.size()) {
            out.append(c);
            continue;
        }
        const QChar n = field[i + 1];
        if (n == u't')
            out.append(u'\t');
        else if (n == u'n')
            out.append(u'\n');
        else if (n == u'r')
            out.append(u'\r');
        else if (n == u'\\')
            out.append(u'\\');
        else if (n == u'x' && i + 3 < field.size()) {
            // Both hex digits must be present. For \x1b at i = 0, code is 0x1B; i moves by 2 here
            // and by 1 below, and the loop's own step takes it to 4, just past the escape. From
            // 0x80 up the text is kept as it stands.
            bool ok = false;
            const int code = field.mid(i + 2, 2).toInt(&ok, 16);
            if (!ok || code >= 0x80) {
                out.append(c);
                continue;
            }
            out.append(QChar(code));
            i += 2;
        } else {
            // Only the backslash is written; the next character is looked at on its own in the
            // next round, so C:\dir comes through unchanged.
            out.append(c);
            continue;
        }
        ++i;
    }
    return out;
}

// Leading white space does not count, and text of nothing but white space is not RTF.
bool IsRtfText(const QString &description)
{
    for (QChar c : description) {
        if (c.isSpace())
            continue;
        return description.trimmed().startsWith(QLatin1String("{\\rtf"));
    }
    return false;
}

void AddEntry(TImportFile &file, const QString &word, const QString &description, qint64 number)
{
    const QString trimmed = word.trimmed();
    // Only a line with neither word nor description is dropped. A description without a word is
    // kept, so that Run can report it as NoWord with its number.
    if (trimmed.isEmpty() && description.trimmed().isEmpty())
        return;
    TImportEntry e;
    e.Word = trimmed;
    e.IsRtf = IsRtfText(description);
    e.Description = e.IsRtf ? description.trimmed() : description;
    e.Number = number;
    file.Entries.push_back(std::move(e));
}

void ParseTsv(const QString &text, TImportFile &file)
{
    qint64 number = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView line = QStringView(text).mid(start, end - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Blank lines are counted too, so the number is the line's position in the file as a text
        // editor shows it.
        ++number;
        start = end + 1;
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0) {
            AddEntry(file, UnescapeTsv(line), {}, number);
            continue;
        }
        // Tabs past the second column belong to the description: a file
        // written without escapes loses nothing.
        QString description;
        QStringView rest = line.mid(tab + 1);
        for (qsizetype from = 0;;) {
            const qsizetype next = rest.indexOf(u'\t', from);
            // A tab goes back in before each piece but the first. Testing from as well keeps it
            // when the first piece was empty: for a rest of TAB b, the second round has from = 1
            // and the description becomes TAB b.
            if (!description.isEmpty() || from > 0)
                description.append(u'\t');
            description.append(UnescapeTsv(rest.mid(from, next < 0 ? -1 : next - from)));
            if (next < 0)
                break;
            from = next + 1;
        }
        AddEntry(file, UnescapeTsv(line.left(tab)), description, number);
    }
}

// Comma-separated values as spreadsheets write them: a field in double quotes
// may hold commas and line breaks, and "" stands for one quote.
void ParseCsv(const QString &text, TImportFile &file)
{
    qint64 line = 1;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // A quoted field may run over several lines; the entry is numbered by the line its record
        // starts on.
        const qint64 startLine = line;
        std::vector<QString> fields(1);
        bool quoted = false;
        bool wasQuoted = false;
        for (; i < n; ++i) {
            const QChar c = text[i];
            if (quoted) {
                if (c == u'"') {
                    // The doubled quote is tested before the closing one: in "a ""b""" the inner
                    // pairs each give one quote and only the last quote ends the field.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        fields.back().append(u'"');
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (c == u'\n')
                        ++line;
                    fields.back().append(c);
                }
            } else if (c == u'"' && !wasQuoted && fields.back().trimmed().isEmpty()) {
                // Blanks before the opening quote are discarded. wasQuoted stays set until the
                // next comma, so text after the closing quote is left out: "a" x,b gives the
                // fields a and b. A quote after other text, as in 5" disk, is an ordinary
                // character.
                fields.back().clear();
                quoted = wasQuoted = true;
            } else if (c == u',') {
                fields.emplace_back();
                wasQuoted = false;
            } else if (c == u'\n') {
                ++line;
                ++i;
                break;
            } else if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
                // the LF ends the record
            } else if (!wasQuoted) {
                fields.back().append(c);
            }
        }
        // Commas past the first separator belong to the description: cat,a,b gives the word cat
        // with the description a,b.
        QString description = fields.size() > 1 ? fields[1] : QString();
        for (size_t k = 2; k < fields.size(); ++k)
            description += u',' + fields[k];
        AddEntry(file, fields[0], description, startLine);
    }
}

// Looks at up to 100 lines that are not blank. One tab in any of them decides for Tab at once;
// text without such lines is Tab as well.
TTextSeparator DetectSeparator(const QString &text)
{
    int lines = 0, withComma = 0;
    for (qsizetype start = 0; start < text.size() && lines < 100;) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        const QStringView line = QStringView(text).mid(start, end - start);
        start = end + 1;
        if (line.trimmed().isEmpty())
            continue;
        if (line.contains(u'\t'))
            return TTextSeparator::Tab;
        ++lines;
        if (line.contains(u','))
            ++withComma;
    }
    // A list of single words is read as one column; commas count as separators
    // only when every line has one.
    return lines > 0 && withComma == lines ? TTextSeparator::Comma : TTextSeparator::Tab;
}

// dictd writes offsets and lengths in base 64, most significant digit first.
bool DictdNumber(QStringView digits, qint64 &value)
{
    static constexpr char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Ten digits are 60 bits: more than any file we would read.
    if (digits.isEmpty() || digits.size() > 10)
        return false;
    value = 0;
    for (QChar c : digits) {
        const char16_t *at = std::char_traits<char16_t>::find(kAlphabet, 64, c.unicode());
        if (!at)
            return false;
        // The position in the alphabet is the digit's value: for BA, B is 1 and A is 0, giving 1 *
        // 64 + 0 = 64.
        value = value * 64 + (at - kAlphabet);
    }
    return true;
}

bool IsDictdMetaEntry(const QString &headword)
{
    // dictfmt names them 00-database-info, 00-database-url, ...; older and
    // some current versions leave the dashes out (00databaseinfo).
    return headword.startsWith(QLatin1String("00-database-")) || headword.startsWith(QLatin1String("00database"));
}

QString DecodeDictd(const QByteArray &bytes, bool utf8)
{
    QString text;
    // With utf8 set, the database has declared its encoding, so the text is returned even if some
    // bytes were malformed; Latin-1 is tried only without that declaration.
    if (DecodeUtf8(bytes, text) || utf8)
        return text;
    return QString::fromLatin1(bytes); // dictd's 8-bit databases before UTF-8
}

// Strips the end only: leading blanks may be the indentation of a definition's first line.
QString TrimEnd(QString s)
{
    qsizetype n = s.size();
    while (n > 0 && s[n - 1].isSpace())
        --n;
    s.truncate(n);
    return s;
}

// Non-ASCII characters of RTF source become \uN escapes, so that the text
// means the same whatever code page the file came in.
QByteArray RtfBytes(const QString &source)
{
    QByteArray out;
    out.reserve(source.size());
    for (QChar c : source) {
        if (c.unicode() < 0x80) {
            out.append(char(c.unicode()));
        } else {
            out.append("\\u");
            out.append(QByteArray::number(int(int16_t(c.unicode()))));
            out.append('?');
        }
    }
    return out;
}

} // namespace

// Inflates in 64 KiB steps until the last gzip member ends, and throws if the data is cut short,
// damaged or larger than maxBytes when unpacked.
QByteArray GunzipBytes(const QByteArray &data, qint64 maxBytes)
{
    z_stream s{};
    // 32 + 15: a gzip (or zlib) header, the largest window.
    if (inflateInit2(&s, 32 + MAX_WBITS) != Z_OK)
        throw EImportFileError(Translate("Не удается распаковать данные словаря").toStdString());
    // Frees zlib's state on every way out, the exceptions below included.
    struct TInflateEnd {
        z_stream &s;
        ~TInflateEnd() { inflateEnd(&s); }
    } end{s};
    QByteArray out;
    char chunk[1 << 16];
    qsizetype consumed = 0;
    for (;;) {
        const qsizetype left = data.size() - consumed;
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + consumed));
        // avail_in is a 32-bit count, so larger input is offered in slices; consumed then advances
        // by what inflate took, not by what it was offered.
        s.avail_in = uInt(std::min<qsizetype>(left, INT_MAX));
        s.next_out = reinterpret_cast<Bytef *>(chunk);
        s.avail_out = sizeof chunk;
        const int rc = inflate(&s, Z_NO_FLUSH);
        consumed += qsizetype(s.next_in - reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + consumed)));
        const qsizetype produced = qsizetype(sizeof chunk - s.avail_out);
        // Tested before appending, so out never grows past maxBytes, however far a small file
        // expands.
        if (out.size() + produced > maxBytes)
            throw EImportFileError(Translate("Распакованный словарь слишком велик").toStdString());
        out.append(chunk, produced);
        if (rc == Z_STREAM_END) {
            // dictzip writes one member; gzip allows more to follow.
            if (data.size() - consumed >= 2 && data[consumed] == '\x1f' && data[consumed + 1] == '\x8b') {
                // The next member starts with a header of its own; the reset prepares the stream
                // for it while out goes on growing.
                inflateReset(&s);
                continue;
            }
            return out;
        }
        // Z_BUF_ERROR means inflate could make no progress. With all input used up, the stream
        // ended before its end mark; with input left, the loop offers the next slice.
        if (rc == Z_BUF_ERROR && s.avail_in == 0 && consumed >= data.size())
            throw EImportFileError(Translate("Сжатый файл словаря обрывается").toStdString());
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw EImportFileError(Translate("Сжатый файл словаря поврежден").toStdString());
    }
}

TImportFile ReadDelimitedText(const QByteArray &bytes, TTextSeparator separator)
{
    TImportFile file;
    const QString text = DecodeText(bytes, file.Encoding);
    if (separator == TTextSeparator::Detect)
        separator = DetectSeparator(text);
    if (separator == TTextSeparator::Comma)
        ParseCsv(text, file);
    else
        ParseTsv(text, file);
    return file;
}

TImportFile ReadDictd(const QString &indexPath)
{
    const QByteArray indexBytes = ReadWholeFile(indexPath);
    QString base = indexPath;
    // Without the 6 characters of .index, words.index leads to words.dict.dz, which is preferred,
    // or words.dict.
    if (base.endsWith(QLatin1String(".index"), Qt::CaseInsensitive))
        base.chop(6);
    QByteArray data;
    if (QFileInfo::exists(base + QLatin1String(".dict.dz")))
        data = GunzipBytes(ReadWholeFile(base + QLatin1String(".dict.dz")));
    else if (QFileInfo::exists(base + QLatin1String(".dict")))
        data = ReadWholeFile(base + QLatin1String(".dict"));
    else
        throw EImportFileError(
            Translate("Рядом с %1 нет файла словаря .dict или .dict.dz").arg(indexPath).toStdString());

    TImportFile file;
    QString indexText;
    const bool indexUtf8 = DecodeUtf8(indexBytes, indexText);
    if (!indexUtf8)
        indexText = QString::fromLatin1(indexBytes);
    file.Encoding = indexUtf8 ? QStringLiteral("UTF-8") : QStringLiteral("ISO-8859-1");

    struct TRef {
        QString headword;
        qint64 offset, length, number;
    };
    // The references are gathered before a definition is decoded, because the entry that declares
    // UTF-8 may stand anywhere in the index.
    std::vector<TRef> refs;
    bool utf8 = false;
    qint64 number = 0;
    for (qsizetype start = 0; start < indexText.size();) {
        qsizetype end = indexText.indexOf(u'\n', start);
        if (end < 0)
            end = indexText.size();
        QStringView line = QStringView(indexText).mid(start, end - start);
        start = end + 1;
        ++number;
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const auto parts = line.split(u'\t');
        TRef r{parts[0].toString(), 0, 0, number};
        // The offset is tested first, so the subtraction cannot go below zero. With 100 bytes of
        // data, offset 90 and length 10 pass, and length 11 does not. One bad line rejects the
        // whole file, while columns past the third are ignored.
        if (parts.size() < 3 || !DictdNumber(parts[1], r.offset) || !DictdNumber(parts[2], r.length) ||
            r.offset > data.size() || r.length > data.size() - r.offset)
            throw EImportFileError(Translate("Строка %1 файла %2 повреждена").arg(number).arg(indexPath).toStdString());
        if (r.headword.startsWith(QLatin1String("00-database-utf8")) ||
            r.headword.startsWith(QLatin1String("00databaseutf8")))
            utf8 = true;
        if (IsDictdMetaEntry(r.headword))
            continue;
        refs.push_back(std::move(r));
    }

    // Maps a headword to its position in Entries; a position stays valid while the list grows, as
    // a pointer might not.
    QHash<QString, size_t> byHeadword;
    for (const TRef &r : refs) {
        const QString definition = TrimEnd(DecodeDictd(data.mid(qsizetype(r.offset), qsizetype(r.length)), utf8));
        auto it = byHeadword.constFind(r.headword);
        if (it != byHeadword.constEnd()) {
            TImportEntry &e = file.Entries[*it];
            // A headword listed more than once becomes one entry, with its definitions in index
            // order separated by a blank line and the number of its first line.
            e.Description += QLatin1String("\n\n") + definition;
            continue;
        }
        byHeadword.insert(r.headword, file.Entries.size());
        TImportEntry e;
        e.Word = r.headword.trimmed();
        e.Description = definition;
        e.Number = r.number;
        file.Entries.push_back(std::move(e));
    }
    return file;
}

// The extension .csv fixes the comma as separator, even for a file in which not every line has
// one; other names leave the choice to DetectSeparator.
TImportFile ReadImportFile(const QString &path)
{
    if (path.endsWith(QLatin1String(".index"), Qt::CaseInsensitive))
        return ReadDictd(path);
    const bool csv = path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    return ReadDelimitedText(ReadWholeFile(path), csv ? TTextSeparator::Comma : TTextSeparator::Detect);
}

QString SkipReasonText(const TImportSkip &skip)
{
    // Detail fills the placeholder in two of the messages: the length limit for TooLong, the
    // offending character for Unrepresentable.
    switch (skip.Reason) {
    case TSkipReason::Exists:
        return Translate("слово уже есть в словаре");
    case TSkipReason::TooLong:
        return Translate("слово длиннее %1 символов").arg(skip.Detail);
    case TSkipReason::Unrepresentable:
        return Translate("символ «%1» нельзя сохранить в кодировке windows-1251").arg(skip.Detail);
    case TSkipReason::NoWord:
        return Translate("описание без слова");
    case TSkipReason::BadRtf:
        return Translate("описание в RTF не читается");
    }
    return {};
}

// ------------------------------------------------------------------ importer

TDictionaryImporter::TDictionaryImporter(tabula::TTabulaTable &dict, TExistingWords existing)
    : dict_(dict), existing_(existing)
{}

// False means only that RTF source did not read. An empty rtf with true stands for no description,
// which Run stores as a null field.
bool TDictionaryImporter::DescriptionRtf(const TImportEntry &entry, QByteArray &rtf) const
{
    rtf.clear();
    if (entry.IsRtf) {
        rtf = RtfBytes(entry.Description);
        // A throwaway document: the source is read just to test it, and the RTF is stored as it
        // came rather than written anew.
        QTextDocument check;
        return TRtfReader::Read(rtf, check);
    }
    if (entry.Description.trimmed().isEmpty())
        return true;
    QTextDocument doc;
    doc.setPlainText(entry.Description);
    rtf = TRtfWriter::Write(doc);
    return true;
}

void TDictionaryImporter::WriteOut(bool sync)
{
    // Without the sync the records, pages and blocks of the word still go to
    // the files: the system has them even if this process dies the next moment.
    dict_.FlushBuffers(sync);
}

namespace {

struct TControlsDisabled {
    platform::TDataSet &ds;
    explicit TControlsDisabled(platform::TDataSet &d) : ds(d) { ds.DisableControls(); }
    ~TControlsDisabled() { ds.EnableControls(); }
};

// The window syncs the table to disk after every post; an import writes each
// word out itself and syncs every few hundred words, so that per-post sync is
// held back while it runs (a sync per word makes a large import take minutes).
struct TAfterPostHeldBack {
    platform::TDataSet &ds;
    // The whole handler chain is taken out, not just the sync: anything else hooked to AfterPost,
    // such as the description indexes, hears nothing of the imported words and has to be refreshed
    // afterwards.
    decltype(ds.AfterPost) saved;
    // The event is emptied explicitly because a moved-from std::function is not guaranteed to be
    // empty.
    explicit TAfterPostHeldBack(platform::TDataSet &d) : ds(d), saved(std::move(d.AfterPost)) { ds.AfterPost = {}; }
    ~TAfterPostHeldBack() { ds.AfterPost = std::move(saved); }
};

// Gives a printable name for the first control character in the word, or an empty string if there
// is none: a tab inside a word gives U+0009. Spaces and line breaks at the ends are already
// trimmed by the readers.
QString BadCharacter(const QString &word)
{
    for (QChar c : word)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return c == u'\n' ? QStringLiteral("\\n")
                              : QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    return {};
}

} // namespace

// Each entry ends as Imported, Replaced or a line in Skipped, unless an exception stops the run;
// words posted before that stay in the table.
TImportSummary TDictionaryImporter::Run(const std::vector<TImportEntry> &entries, const TImportProgress &progress)
{
    TImportSummary summary;
    dict_.CheckBrowseMode();
    if (!dict_.Active() || !dict_.CanModify()) {
        summary.Error = Translate("Словарь открыт только для чтения");
        return summary;
    }
    platform::TField &wordField = dict_.FieldByName("Word");
    platform::TField &descriptionField = dict_.FieldByName("Description");
    const int maxLength = wordField.Size();
    const qint64 total = qint64(entries.size());
    int sinceSync = 0;
    {
        TControlsDisabled quiet(dict_);
        TAfterPostHeldBack unsynced(dict_);
        try {
            for (const TImportEntry &entry : entries) {
                ++summary.Processed;
                auto skip = [&](TSkipReason reason, QString detail = {}) {
                    summary.Skipped.push_back({entry.Number, entry.Word, reason, std::move(detail)});
                };
                // The tests run from cheap to costly, and the first that fails gives the reason.
                // bad is filled by whichever character test failed and becomes the skip's detail.
                QString bad;
                std::optional<std::string> word;
                if (entry.Word.isEmpty()) {
                    skip(TSkipReason::NoWord);
                } else if (!(bad = BadCharacter(entry.Word)).isEmpty()) {
                    skip(TSkipReason::Unrepresentable, bad);
                } else if (!(word = platform::TryToTableText(entry.Word, platform::kDictionaryCodePage, &bad))) {
                    skip(TSkipReason::Unrepresentable, bad);
                } else if (int(word->size()) > maxLength) {
                    skip(TSkipReason::TooLong, QString::number(maxLength));
                } else {
                    QByteArray rtf;
                    // Locate also finds words posted earlier in this run, so a word that comes
                    // twice in the file is skipped the second time under Keep and otherwise
                    // replaces the first. It leaves the found record current, which is the one
                    // Edit changes.
                    const bool exists = dict_.Locate("Word", platform::TVariant(*word), platform::loNone);
                    if (exists && existing_ == TExistingWords::Keep) {
                        skip(TSkipReason::Exists);
                    } else if (!DescriptionRtf(entry, rtf)) {
                        skip(TSkipReason::BadRtf);
                    } else {
                        // For an existing word just the description is written; its key keeps the
                        // stored form.
                        if (exists) {
                            dict_.Edit();
                        } else {
                            dict_.Append();
                            wordField.SetAsString(*word);
                        }
                        if (rtf.isEmpty())
                            descriptionField.Clear();
                        else
                            descriptionField.SetAsString(rtf.toStdString());
                        dict_.Post();
                        // Counts posts since the last sync: with an interval of 3, the posts 3, 6
                        // and 9 would sync and the others only write to the files.
                        ++sinceSync;
                        WriteOut(sinceSync >= syncInterval_);
                        if (sinceSync >= syncInterval_)
                            sinceSync = 0;
                        ++(exists ? summary.Replaced : summary.Imported);
                        // Called after the word has been posted, written out and counted; skipped
                        // words do not reach it.
                        if (OnWordSaved)
                            OnWordSaved(entry, exists);
                    }
                }
                if (progress && !progress(summary.Processed, total)) {
                    // A stop requested on the last entry is not a cancelled import, since nothing
                    // was left to do.
                    summary.Cancelled = summary.Processed < total;
                    break;
                }
            }
        } catch (const std::exception &e) {
            summary.Error = QString::fromUtf8(e.what());
            // The word that failed is dropped whole; the ones before it stay.
            if (dict_.State() == platform::dsEdit || dict_.State() == platform::dsInsert)
                dict_.Cancel();
        }
        if (dict_.Active()) {
            try {
                dict_.FlushBuffers();
            } catch (const std::exception &e) {
                // An error from the loop is kept, since it is the first cause and a failing flush
                // may only follow from it.
                if (summary.Error.isEmpty())
                    summary.Error = QString::fromUtf8(e.what());
            }
        }
    }
    // Runs after the block has closed, when the controls are enabled and the AfterPost handlers
    // are back in place.
    if (dict_.Active())
        dict_.First();
    return summary;
}
