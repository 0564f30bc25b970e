#pragma once
// Settings files in the Windows INI format, bound to one path.
//
// The file is a sequence of lines, each ending in "\n" or "\r\n" (the last one
// may have no ending):
//
//   [Section Name]        a section header; text after the closing ']' is ignored
//   Key=Value             a key of the section above it
//   ; comment  # comment  kept as they stand, never read as keys
//   anything else         kept as it stands (blank lines, lines before the first
//                         section, lines without '=')
//
// Section and key names compare without regard to letter case (Unicode case
// folding, so Cyrillic names behave like Latin ones). Spaces and tabs around
// names and values are not part of them. A value wrapped in one pair of matching
// double or single quotes reads without them, as Windows reads it; values that
// would otherwise lose leading/trailing blanks or quotes are written quoted, so
// every written value reads back unchanged. When a name occurs twice, the first
// section and the first key win, again as on Windows.
//
// Encoding: the file is UTF-8 (a byte order mark, when present, is kept). A file
// that is not valid UTF-8 is read as windows-1251, the code page the Russian
// Windows program wrote its settings in, and is rewritten as UTF-8 by the next
// write.
//
// A write changes only the line of that key (or inserts a new key after the
// last key of its section, or appends a new section at the end); every other
// byte of the file is written back as it was read.

#include "dataaccess/DatabaseError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct stat;

namespace platform {

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// The parsed text of an INI file, independent of any file on disk.
class TIniDocument {
public:
    // Any bytes parse; nothing in them can make parsing fail.
    static TIniDocument Parse(const QByteArray &bytes);
    QByteArray Serialize() const;

    bool FindString(const QString &section, const QString &key, QString &value) const;
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList Sections() const;
    QStringList Keys(const QString &section) const;

    // Each returns whether the text changed. WriteString throws
    // EIniFileException for a name the format cannot hold (empty key, ']' in a
    // section name, '=' in a key, line breaks in either).
    bool WriteString(const QString &section, const QString &key, const QString &value);
    bool EraseSection(const QString &section);
    bool DeleteKey(const QString &section, const QString &key);

    bool WasUtf8() const { return utf8_; }

private:
    enum class TKind : uint8_t { Other, Section, Key };
    struct TLine {
        QString Text;   // the line without its ending
        QString Ending; // "\n", "\r\n" or "" (last line only)
        TKind Kind = TKind::Other;
        QString Name; // section or key name, trimmed
    };

    static TLine Classify(QString text, QString ending);
    // Index of the header of the first section called `section`, or -1.
    qsizetype FindSection(const QString &section) const;
    // One past the last line belonging to the section whose header is at `header`.
    qsizetype SectionEnd(qsizetype header) const;
    qsizetype FindKey(qsizetype header, const QString &key) const;
    void InsertLine(qsizetype at, const QString &text);

    std::vector<TLine> lines_;
    QString eol_ = QStringLiteral("\n");
    bool bom_ = false;
    bool utf8_ = true;
};

// An INI file on disk. Reads see the file as it is now: it is parsed again
// whenever it changed since it was last read (another program, or another
// object on the same path, may have written it). A missing file reads as empty
// and is created by the first write.
//
// Writes replace the file atomically: the new text goes to a temporary file in
// the same directory, is synced, and is renamed over the old one, so a crash
// leaves either the old or the new file, never a mixture. With AutoUpdate on
// (the default, as for a Windows INI file) every write reaches the disk before
// it returns; with AutoUpdate off, writes collect in memory until UpdateFile.
// Collected writes are replayed on the file as it is at UpdateFile time, so
// keys written by others in the meantime survive. Nothing is written by the
// destructor.
//
// A file that exists but cannot be read whole (no permission, not a regular
// file, larger than kMaxFileBytes) reads as empty, and writes to it fail with
// EIniFileException rather than replace what could not be read. A file
// without any write permission bit counts as read-only and is not replaced
// either. A write that would not change the text does not touch the file.
class TIniFile {
public:
    static constexpr int64_t kMaxFileBytes = 4 * 1024 * 1024;

    explicit TIniFile(QString fileName);

    const QString &FileName() const { return fileName_; }

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // Decimal text with an optional sign; anything else, or a number outside
    // the range of int, reads as the default.
    int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
    // Stored as an integer: 0 is false, any other number true.
    bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
    // True once the section's header is in the file, with or without keys.
    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString &section) const;

    // Line breaks in a value cannot be stored in the format; each is written
    // as a space.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void EraseSection(const QString &section);
    void DeleteKey(const QString &section, const QString &key);

    void SetAutoUpdate(bool on) { autoUpdate_ = on; }
    bool AutoUpdate() const { return autoUpdate_; }
    bool Modified() const { return !pending_.empty(); }
    // Writes the collected changes. Throws EIniFileException when the file
    // cannot be written; the changes then stay collected.
    void UpdateFile();

private:
    enum class TOp : uint8_t { Write, EraseSection, DeleteKey };
    struct TChange {
        TOp Op;
        QString Section, Key, Value;
    };
    struct TStamp {
        bool Exists = false;
        uint64_t Dev = 0, Ino = 0;
        int64_t Size = 0, MtimeNs = 0, CtimeNs = 0;
        bool operator==(const TStamp &) const = default;
    };
    enum class TState : uint8_t { Missing, Loaded, Unreadable };

    static bool Apply(TIniDocument &doc, const TChange &change);
    static TStamp StampOf(const struct stat &st);
    static bool ReadWhole(const QByteArray &path, QByteArray &bytes, TStamp &stamp, QString &reason);
    void Record(TChange change);
    // Re-reads the file when it differs from what was read last.
    void Sync() const;
    void Save(const TIniDocument &doc);
    QByteArray TargetPath() const;

    QString fileName_;
    bool autoUpdate_ = true;
    std::vector<TChange> pending_;
    mutable TIniDocument doc_; // the file as read, with pending_ applied
    mutable TStamp stamp_;
    mutable TState state_ = TState::Missing;
    mutable QString unreadableReason_;
    mutable bool synced_ = false;
};

} // namespace platform
