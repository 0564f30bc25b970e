/*
 * Reads and edits an INI file while keeping untouched lines, comments and blank ones included, in
 * their place. A document is a list of classified lines; lookups scan it, and edits insert,
 * replace or remove lines. The file object checks the path before each read or change, parses the
 * file again when its copy may be stale, and replays unsaved changes on top. A change is then
 * written at once or held until UpdateFile. Saving fills a temporary file beside the target and
 * renames it into place, so that a reader finds either the old content or the new.
 */
#include "widgets/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Other Unicode spaces, such as the no-break space, count as content. A stray carriage return at
// the edge of a line is trimmed like a blank.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r'; }

QString Trim(QStringView s)
{
    // The kept range is [b, e). For text of blanks only, the first loop runs to e, so the second
    // stops at once and the result is empty.
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.sliced(b, e - b).toString();
}

bool SameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Adds `name` to `seen` unless a name equal to it but for letter case is there.
bool Contains(QSet<QString> &seen, const QString &name)
{
    QString folded = name.toCaseFolded();
    if (seen.contains(folded))
        return true;
    seen.insert(folded);
    return false;
}

bool IsQuote(QChar c) { return c == u'"' || c == u'\''; }

QString Unquote(QString v)
{
    // One matching pair is removed, so ""a"" becomes "a", while "a' stays as it is. The size test
    // keeps a lone quote from being matched with itself.
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front())
        return v.sliced(1, v.size() - 2);
    return v;
}

// The form in which `value` reads back unchanged after trimming and unquoting.
QString Quote(QString value)
{
    // An entry takes exactly one line, so line breaks turn into spaces; a CR LF pair becomes two
    // of them.
    value.replace(u'\r', u' ').replace(u'\n', u' ');
    if (value.isEmpty())
        return value;
    // A value that already begins and ends with the same quote gets another pair, because reading
    // strips one: 'x' is stored as "'x'".
    bool needs = IsBlank(value.front()) || IsBlank(value.back()) ||
                 (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front());
    return needs ? u'"' + value + u'"' : value;
}

QString CheckSection(const QString &section)
{
    QString name = Trim(section);
    // Classify ends a header at the first ], so a name that contains one would be cut short. An
    // empty name passes and is written as [].
    if (name.contains(u']') || name.contains(u'\n') || name.contains(u'\r'))
        throw EIniFileException("Invalid INI section name \"" + section.toStdString() + "\"");
    return name;
}

QString CheckKey(const QString &key)
{
    QString name = Trim(key);
    // Such names would not read back as this key: Classify splits at the first = and takes a
    // leading [ for a header and a leading ; or # for a comment.
    if (name.isEmpty() || name.contains(u'=') || name.contains(u'\n') || name.contains(u'\r') || name.front() == u'[' ||
        name.front() == u';' || name.front() == u'#')
        throw EIniFileException("Invalid INI key name \"" + key.toStdString() + "\"");
    return name;
}

QString ValueOf(const QString &keyLine)
{
    // The line must be of kind Key, which guarantees an equals sign. The first one splits, so
    // a=b=c has the value b=c.
    return Unquote(Trim(QStringView(keyLine).sliced(keyLine.indexOf(u'=') + 1)));
}

QString Decode(QByteArrayView bytes, bool &utf8)
{
    // An initial U+FEFF after the one BOM we strip ourselves is text and must
    // survive; Stateless makes a sequence cut off at the end an error instead
    // of input awaited.
    QStringDecoder fromUtf8(QStringDecoder::Utf8,
                            QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = fromUtf8(bytes);
    utf8 = !fromUtf8.hasError();
    if (utf8)
        return text;
    // Reached only when the bytes are not valid UTF-8. Latin-1 gives every byte a character, so it
    // serves as the last resort if Qt offers no windows-1251 decoder.
    QStringDecoder from1251("windows-1251");
    if (from1251.isValid())
        return from1251(bytes);
    return QString::fromLatin1(bytes);
}

std::string Errno(int err) { return std::strerror(err); }

int64_t Nanoseconds(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Owns a descriptor and closes it on every way out of a scope. A negative value from a failed open
// is accepted and left alone.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    TFileDescriptor(const TFileDescriptor &) = delete;
    TFileDescriptor &operator=(const TFileDescriptor &) = delete;
    ~TFileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

} // namespace

// Device and inode reveal a file that was replaced by a rename, and the change time reveals an
// edit after which size and modification time were put back.
TIniFile::TStamp TIniFile::StampOf(const struct stat &st)
{
    return {true,
            uint64_t(st.st_dev),
            uint64_t(st.st_ino),
            int64_t(st.st_size),
            Nanoseconds(st.st_mtim),
            Nanoseconds(st.st_ctim)};
}

// Appends the file to bytes and takes the stamp from the open descriptor rather than the path, so
// both describe the same file even if the path is replaced meanwhile. On false, reason holds the
// cause and bytes may hold part of the content.
bool TIniFile::ReadWhole(const QByteArray &path, QByteArray &bytes, TStamp &stamp, QString &reason)
{
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    TFileDescriptor fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        reason = QString::fromStdString(Errno(errno));
        return false;
    }
    // A directory or a FIFO can be opened for reading without an error, so the type is checked
    // before the first read.
    if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("not a regular file");
        return false;
    }
    if (st.st_size > kMaxFileBytes) {
        reason = QStringLiteral("file too large");
        return false;
    }
    stamp = StampOf(st);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        // A signal interrupted the call before it delivered data, so repeating it loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = QString::fromStdString(Errno(errno));
            return false;
        }
        if (n == 0)
            return true;
        // The file may grow while we read it.
        if (bytes.size() + n > kMaxFileBytes) {
            reason = QStringLiteral("file too large");
            return false;
        }
        bytes.append(buf, n);
    }
}

// ---------------------------------------------------------------- TIniDocument

TIniDocument::TLine TIniDocument::Classify(QString text, QString ending)
{
    // The text is stored as it came, and only Kind and Name are derived from a trimmed copy. A
    // line such as [abc or =5 stays Other: lookups pass over it, but it survives a save.
    TLine line{std::move(text), std::move(ending), TKind::Other, {}};
    QString t = Trim(line.Text);
    if (t.isEmpty() || t.front() == u';' || t.front() == u'#')
        return line;
    if (t.front() == u'[') {
        qsizetype close = t.indexOf(u']');
        // Without a closing bracket the index is -1. Text after the bracket does not count, so [a]
        // ; note names the section a.
        if (close > 0) {
            line.Kind = TKind::Section;
            line.Name = Trim(QStringView(t).sliced(1, close - 1));
        }
        return line;
    }
    qsizetype eq = t.indexOf(u'=');
    if (eq > 0) {
        QString name = Trim(QStringView(t).first(eq));
        if (!name.isEmpty()) {
            line.Kind = TKind::Key;
            line.Name = std::move(name);
        }
    }
    return line;
}

TIniDocument TIniDocument::Parse(const QByteArray &bytes)
{
    TIniDocument doc;
    QByteArrayView rest(bytes);
    if (rest.startsWith("\xEF\xBB\xBF")) {
        doc.bom_ = true;
        rest = rest.sliced(3);
    }
    QString text = Decode(rest, doc.utf8_);

    bool eolSeen = false;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype nl = text.indexOf(u'\n', start);
        // The last line may lack an ending; storing it as empty keeps Serialize from adding one.
        if (nl < 0) {
            doc.lines_.push_back(Classify(text.sliced(start), QString()));
            break;
        }
        // In "a=1\r\n" nl is 4 and the line's text ends at 3. The test nl > start keeps an empty
        // first line from looking at index -1.
        bool crlf = nl > start && text[nl - 1] == u'\r';
        qsizetype end = crlf ? nl - 1 : nl;
        QString ending = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
        // The first ending found is used for lines added later. Existing lines keep their own, so
        // a file with mixed endings stays mixed.
        if (!eolSeen) {
            doc.eol_ = ending;
            eolSeen = true;
        }
        doc.lines_.push_back(Classify(text.sliced(start, end - start), std::move(ending)));
        start = nl + 1;
    }
    return doc;
}

QByteArray TIniDocument::Serialize() const
{
    QString text;
    for (const TLine &line : lines_) {
        text += line.Text;
        text += line.Ending;
    }
    // The output is UTF-8 whatever the input was, so a file read as windows-1251 changes its
    // encoding with the first save. The byte order mark is written only if the file had one.
    QByteArray out = bom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    out += text.toUtf8();
    return out;
}

// Gives the index of the first header with this name, or -1. Reads therefore do not see the keys
// of a later section that repeats the name.
qsizetype TIniDocument::FindSection(const QString &section) const
{
    QString name = Trim(section);
    for (qsizetype i = 0; i < qsizetype(lines_.size()); ++i)
        if (lines_[i].Kind == TKind::Section && SameName(lines_[i].Name, name))
            return i;
    return -1;
}

// Gives the index just past the section's last line, which is either the next header or the line
// count.
qsizetype TIniDocument::SectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < qsizetype(lines_.size()) && lines_[i].Kind != TKind::Section)
        ++i;
    return i;
}

// The header must be a real index, so callers test for -1 first; with -1 the search would cover
// the lines above the first section. Of repeated keys the first one counts.
qsizetype TIniDocument::FindKey(qsizetype header, const QString &key) const
{
    QString name = Trim(key);
    for (qsizetype i = header + 1, end = SectionEnd(header); i < end; ++i)
        if (lines_[i].Kind == TKind::Key && SameName(lines_[i].Name, name))
            return i;
    return -1;
}

// The value is set only on success. A key with nothing after its equals sign is found and yields
// an empty string, so a caller's default does not replace it.
bool TIniDocument::FindString(const QString &section, const QString &key, QString &value) const
{
    qsizetype header = FindSection(section);
    if (header < 0)
        return false;
    qsizetype at = FindKey(header, key);
    if (at < 0)
        return false;
    value = ValueOf(lines_[at].Text);
    return true;
}

bool TIniDocument::SectionExists(const QString &section) const { return FindSection(section) >= 0; }

bool TIniDocument::ValueExists(const QString &section, const QString &key) const
{
    qsizetype header = FindSection(section);
    return header >= 0 && FindKey(header, key) >= 0;
}

QStringList TIniDocument::Sections() const
{
    QStringList names;
    // A name that the file repeats is listed once, in the spelling of its first appearance.
    QSet<QString> seen;
    for (const TLine &line : lines_)
        if (line.Kind == TKind::Section && !Contains(seen, line.Name))
            names << line.Name;
    return names;
}

QStringList TIniDocument::Keys(const QString &section) const
{
    QStringList names;
    QSet<QString> seen;
    qsizetype header = FindSection(section);
    if (header < 0)
        return names;
    for (qsizetype i = header + 1, end = SectionEnd(header); i < end; ++i)
        if (lines_[i].Kind == TKind::Key && !Contains(seen, lines_[i].Name))
            names << lines_[i].Name;
    return names;
}

void TIniDocument::InsertLine(qsizetype at, const QString &text)
{
    // Only the last line can lack an ending; it needs one once a line follows it.
    if (at > 0 && lines_[at - 1].Ending.isEmpty())
        lines_[at - 1].Ending = eol_;
    // Lines from this position on move down by one, so indexes taken earlier for them no longer
    // fit.
    lines_.insert(lines_.begin() + at, Classify(text, eol_));
}

// Returns whether the document changed, which decides whether Record goes on to save. Both names
// are checked before the first edit, so an exception leaves the lines as they were.
bool TIniDocument::WriteString(const QString &section, const QString &key, const QString &value)
{
    QString sectionName = CheckSection(section);
    QString keyName = CheckKey(key);
    QString quoted = Quote(value);

    qsizetype header = FindSection(sectionName);
    if (header < 0) {
        // With three lines and the last one not blank, the blank separator goes in at 3, the
        // header at 4 and the key at 5. In an empty document the header comes first, without a
        // separator.
        qsizetype at = qsizetype(lines_.size());
        if (at > 0 && !Trim(lines_[at - 1].Text).isEmpty())
            InsertLine(at++, QString());
        InsertLine(at++, u'[' + sectionName + u']');
        InsertLine(at, keyName + u'=' + quoted);
        return true;
    }
    qsizetype existing = FindKey(header, keyName);
    if (existing >= 0) {
        // Keep the file's spelling of the key; only the value changes.
        QString text = lines_[existing].Name + u'=' + quoted;
        // The whole line is compared, so writing 1 over "a = 1" gives "a=1" and counts as a change
        // even though the value is the same.
        if (text == lines_[existing].Text)
            return false;
        lines_[existing].Text = std::move(text);
        return true;
    }
    // After the section's last key, so comments and blank lines that lead into
    // the next section stay in front of it.
    qsizetype at = header + 1;
    // If the section has no keys yet, the new one lands directly under the header.
    for (qsizetype i = header + 1, end = SectionEnd(header); i < end; ++i)
        if (lines_[i].Kind == TKind::Key)
            at = i + 1;
    InsertLine(at, keyName + u'=' + quoted);
    return true;
}

// Both removals go in one pass: a hostile file may repeat a section or key
// many thousand times.
bool TIniDocument::EraseSection(const QString &section)
{
    QString name = Trim(section);
    bool inSection = false;
    // The flag changes at each header, so a matching header goes together with its lines, and so
    // do later sections of the same name. It is captured by reference so that copies of the
    // predicate share it.
    auto gone = std::remove_if(lines_.begin(), lines_.end(), [&](const TLine &line) {
        if (line.Kind == TKind::Section)
            inSection = SameName(line.Name, name);
        return inSection;
    });
    bool changed = gone != lines_.end();
    lines_.erase(gone, lines_.end());
    return changed;
}

bool TIniDocument::DeleteKey(const QString &section, const QString &key)
{
    // Every copy goes: a later duplicate would otherwise surface as the value.
    QString sectionName = Trim(section), keyName = Trim(key);
    bool inSection = false;
    auto gone = std::remove_if(lines_.begin(), lines_.end(), [&](const TLine &line) {
        if (line.Kind == TKind::Section)
            inSection = SameName(line.Name, sectionName);
        // The header, comments and other keys stay, even when the section is left without keys.
        return inSection && line.Kind == TKind::Key && SameName(line.Name, keyName);
    });
    bool changed = gone != lines_.end();
    lines_.erase(gone, lines_.end());
    return changed;
}

// -------------------------------------------------------------------- TIniFile

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

// Makes doc_ equal to the file's content plus the pending changes; reads, changes and UpdateFile
// all start here. An unreadable file raises no error at this point: reads then see the pending
// changes over an empty document, and only Save reports the reason.
void TIniFile::Sync() const
{
    QByteArray path = QFile::encodeName(fileName_);
    struct stat st;
    TStamp now;
    QString reason;
    if (::stat(path.constData(), &st) == 0)
        now = StampOf(st);
    else if (errno != ENOENT && errno != ENOTDIR)
        reason = QString::fromStdString(Errno(errno));
    // With an unchanged stamp a read costs one stat call and no parsing.
    if (reason.isEmpty() && synced_ && now == stamp_)
        return;

    TIniDocument base;
    TState state = TState::Missing;
    if (!reason.isEmpty()) {
        state = TState::Unreadable;
    } else if (now.Exists) {
        QByteArray bytes;
        // ReadWhole replaces the stamp with that of the file it opened, which may be newer than
        // the one found by stat above.
        state = ReadWhole(path, bytes, now, reason) ? TState::Loaded : TState::Unreadable;
        if (state == TState::Loaded)
            base = TIniDocument::Parse(bytes);
    }
    state_ = state;
    unreadableReason_ = reason;
    stamp_ = now;
    // What could not be read is tried again by the next call.
    synced_ = state != TState::Unreadable;
    doc_ = std::move(base);
    // Replaying in recorded order lays the unsaved changes over what another program may have
    // written, while keys they do not touch keep the values from the file.
    for (const TChange &c : pending_)
        Apply(doc_, c);
}

bool TIniFile::Apply(TIniDocument &doc, const TChange &change)
{
    switch (change.Op) {
    case TOp::Write:
        return doc.WriteString(change.Section, change.Key, change.Value);
    case TOp::EraseSection:
        return doc.EraseSection(change.Section);
    case TOp::DeleteKey:
        return doc.DeleteKey(change.Section, change.Key);
    }
    return false;
}

QByteArray TIniFile::TargetPath() const
{
    // Replace the file a link points to, not the link.
    QString path = fileName_;
    // Follows a chain of links one step at a time; the limit ends the walk when links point at
    // each other in a circle.
    for (int depth = 0; depth < 40; ++depth) {
        QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    return QFile::encodeName(path);
}

namespace {

// A temporary file that is removed unless it was renamed into place.
class TTempFile {
public:
    TTempFile() = default;
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;
    // After Close and Release there is nothing left to do. If an exception comes earlier, the
    // descriptor is closed and the partial file removed.
    ~TTempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    // Returns 0 or an errno value. O_EXCL makes open fail when the name is taken, so no existing
    // file is overwritten and the next counter value is tried. For app.ini, process 1234 and
    // counter 0 the name is .app.ini.tmp-1234-0.
    int Create(const std::string &dir, const std::string &base)
    {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string path =
                dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = path;
                return 0;
            }
            if (errno != EEXIST)
                return errno;
        }
        return EEXIST;
    }
    int Fd() const { return fd_; }
    const std::string &Path() const { return path_; }
    int Close()
    {
        int rc = ::close(fd_);
        // Cleared even when close fails, so that the destructor does not close the same number
        // again.
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void Release() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

// A write may take fewer bytes than offered: if 4096 of 10000 are taken, the loop goes on with the
// remaining 5904. Returns 0 or an errno value.
int WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        p += n;
        left -= n;
    }
    return 0;
}

} // namespace

// Writes and syncs the new content before the rename, so the name does not lead to a half-written
// file after a crash. A failure up to and including the rename throws and leaves the old file in
// place.
void TIniFile::Save(const TIniDocument &doc)
{
    auto fail = [&](const std::string &reason) {
        throw EIniFileException("Unable to write to " + fileName_.toStdString() + ": " + reason);
    };
    // After a failed read the document was built on an empty base, so saving it would wipe out the
    // content that could not be read.
    if (state_ == TState::Unreadable)
        fail(unreadableReason_.toStdString());

    // The temporary file must lie in the target's own directory, because rename cannot cross file
    // systems. The path a/b.ini splits into a and b.ini, while b.ini alone gets the directory "."
    // and /b.ini gets "/".
    std::string target = TargetPath().toStdString();
    std::string::size_type slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    struct stat old;
    bool existed = ::stat(target.c_str(), &old) == 0;
    // A settings file without write permission is meant to stay as it is.
    if (existed && (old.st_mode & 0222) == 0)
        fail("the file is read-only");

    TTempFile temp;
    if (int err = temp.Create(dir, base))
        fail(Errno(err));
    if (int err = WriteAll(temp.Fd(), doc.Serialize()))
        fail(Errno(err));
    if (existed) {
        ::fchmod(temp.Fd(), old.st_mode & 07777);
        // Only effective for root; keeps the user's file the user's.
        (void)::fchown(temp.Fd(), old.st_uid, old.st_gid);
    }
    if (::fsync(temp.Fd()) != 0)
        fail(Errno(errno));
    // Closing can report a write error of its own, so its result is checked before the old file is
    // replaced.
    if (int err = temp.Close())
        fail(Errno(err));
    if (::rename(temp.Path().c_str(), target.c_str()) != 0)
        fail(Errno(errno));
    temp.Release();

    // The rename itself is durable only once the directory is synced.
    TFileDescriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get());
    // The next read must not take our own write for somebody else's.
    synced_ = false;
}

// The change is tried on a copy: if a name is rejected or the save fails, neither doc_ nor
// pending_ holds any trace of it when the exception reaches the caller.
void TIniFile::Record(TChange change)
{
    Sync();
    TIniDocument next = doc_;
    // Erasing what is not there must not create the file.
    if (!Apply(next, change))
        return;
    if (autoUpdate_) {
        // The copy also contains earlier pending changes, since Sync replays them, so this one
        // save settles them all.
        Save(next);
        pending_.clear();
    } else {
        pending_.push_back(std::move(change));
    }
    doc_ = std::move(next);
}

void TIniFile::UpdateFile()
{
    Sync();
    if (pending_.empty())
        return;
    // The list is cleared only once Save has returned; if it throws, the changes remain for a
    // later call.
    Save(doc_);
    pending_.clear();
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    Sync();
    QString value;
    return doc_.FindString(section, key, value) ? value : defaultValue;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    Sync();
    QString text;
    if (!doc_.FindString(section, key, text))
        return defaultValue;
    bool ok = false;
    // Text that is not a whole decimal number, such as 12px, or a number outside the range of int
    // gives the default.
    int value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    // Any non-zero integer counts as true, so 2 does as well, while a word such as yes gives the
    // default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString &section) const
{
    Sync();
    return doc_.SectionExists(section);
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    Sync();
    return doc_.ValueExists(section, key);
}

QStringList TIniFile::ReadSections() const
{
    Sync();
    return doc_.Sections();
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    Sync();
    return doc_.Keys(section);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    Record({TOp::Write, section, key, value});
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    Record({TOp::Write, section, key, QString::number(value)});
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    // Stored as a digit because ReadBool goes through ReadInteger, which does not accept words.
    Record({TOp::Write, section, key, value ? QStringLiteral("1") : QStringLiteral("0")});
}

void TIniFile::EraseSection(const QString &section) { Record({TOp::EraseSection, section, {}, {}}); }

void TIniFile::DeleteKey(const QString &section, const QString &key) { Record({TOp::DeleteKey, section, key, {}}); }

} // namespace platform
