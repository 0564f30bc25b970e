#pragma once
// Bringing words into the dictionary from files other programs write:
//
//   delimited text   one entry a line: word, then its description, split by a
//                    tab (or by commas, with "quoted" fields that may hold
//                    commas, quotes as "" and line breaks); UTF-8 (with or
//                    without BOM), UTF-16 with BOM, or else windows-1251.
//                    A description starting with {\rtf is RTF, any other is
//                    plain text. Tab-separated fields take the escapes \t \n
//                    \r \\ that the dictionary's own export and the tabula
//                    tool write.
//   dictd            the .index file (headword TAB offset TAB length, the
//                    numbers in dictd's base64) with its .dict or .dict.dz
//                    (dictzip, a gzip member) beside it, as the FreeDict
//                    packages ship them; the 00-database-* entries are the
//                    dictionary's own notes and are left out.
//
// The importer writes every entry through the table component, so the
// engine's checks apply, and puts each saved word on the disk before the next
// one starts: a cancelled, failed or killed import leaves what was saved so
// far and nothing half-written.

#include "dataaccess/DatabaseError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace tabula {
class TTabulaTable;
}

struct TImportEntry {
    QString Word;
    QString Description; // plain text, or the RTF source when IsRtf
    bool IsRtf = false;
    qint64 Number = 0; // 1-based line (text) or index entry (dictd) where it starts
};

struct TImportFile {
    std::vector<TImportEntry> Entries;
    QString Encoding; // "UTF-8", "UTF-16", "windows-1251"
};

// The file cannot be read as a dictionary; the message says why.
class EImportFileError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Files larger than this are refused rather than read into memory.
inline constexpr qint64 kMaxImportFileBytes = qint64(512) << 20;

enum class TTextSeparator { Detect, Tab, Comma };

// Splits the bytes of a delimited text file into entries. Blank lines are
// left out. Throws EImportFileError.
TImportFile ReadDelimitedText(const QByteArray &bytes, TTextSeparator separator = TTextSeparator::Detect);

// Reads a dictd dictionary from its .index file; the .dict.dz or .dict of the
// same name must lie beside it. Entries of one headword are joined into one,
// their definitions separated by an empty line. Throws EImportFileError.
TImportFile ReadDictd(const QString &indexPath);

// ReadDictd for a name ending in ".index", else ReadDelimitedText with the
// separator detected (a ".csv" file is comma-separated).
TImportFile ReadImportFile(const QString &path);

// Decompresses gzip (and so dictzip) data, several members one after another
// included. Throws EImportFileError when the data is damaged or would grow
// past maxBytes.
QByteArray GunzipBytes(const QByteArray &data, qint64 maxBytes = kMaxImportFileBytes);

enum class TExistingWords { Keep, Replace };

enum class TSkipReason {
    Exists,          // the dictionary has the word and the user chose to keep it
    TooLong,         // longer than the Word field holds
    Unrepresentable, // a character windows-1251 has no byte for, or a control character
    NoWord,          // a description without a word
    BadRtf,          // the description claims to be RTF and does not read as such
};

struct TImportSkip {
    qint64 Number = 0;
    QString Word;
    TSkipReason Reason = TSkipReason::Exists;
    QString Detail; // the character refused, the length found
};

struct TImportSummary {
    int Imported = 0; // new words
    int Replaced = 0; // words that were there and now have the imported description
    std::vector<TImportSkip> Skipped;
    bool Cancelled = false;
    QString Error;        // why the import stopped early, when it failed
    qint64 Processed = 0; // entries looked at, skipped ones included
};

// The reason in the interface language, with the detail.
QString SkipReasonText(const TImportSkip &skip);

// Called after each entry; returning false cancels the import after it.
using TImportProgress = std::function<bool(qint64 done, qint64 total)>;

class TDictionaryImporter {
public:
    // dict: the open dictionary table (fields Word and Description), in
    // browse state or with an edit that CheckBrowseMode can finish.
    TDictionaryImporter(tabula::TTabulaTable &dict, TExistingWords existing);

    // Every saved word reaches the operating system at once, which is what a
    // killed program needs; forcing it onto the disk itself (fdatasync) costs
    // a disk round trip, so that is done every this many words and at the
    // end. 1 syncs each word.
    void SetSyncInterval(int words) { syncInterval_ = words < 1 ? 1 : words; }

    // Runs the import. Failures of the table stop it and are given in
    // Error; the words saved before stay saved.
    TImportSummary Run(const std::vector<TImportEntry> &entries, const TImportProgress &progress = {});

    // After each word has been written out.
    std::function<void(const TImportEntry &entry, bool replaced)> OnWordSaved;

private:
    // The description as the RTF the table stores; false when it is RTF that
    // does not read.
    bool DescriptionRtf(const TImportEntry &entry, QByteArray &rtf) const;
    void WriteOut(bool sync);

    tabula::TTabulaTable &dict_;
    TExistingWords existing_;
    int syncInterval_ = 256;
};
