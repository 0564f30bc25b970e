#pragma once
// Taking the words out of the dictionary, in the order of the word list:
//
//   tab-separated text   UTF-8, one word a line: word TAB description as
//                        plain text. A tab, line break or backslash inside a
//                        value is written \t \n \r \\ (other control
//                        characters \xHH), the escapes the import reads back.
//   HTML                 one page: the words as a definition list, each
//                        description with its fonts, colours, alignment and
//                        bullets as the rich-text editor shows them.
//
// The file is written under a temporary name and takes its place only when
// complete, so a failed or cancelled export never leaves half a file.

#include <QString>

#include <functional>

namespace platform {
class TDataSet;
}

enum class TExportFormat { Tsv, Html };

// Html for a name ending in .html or .htm, else Tsv.
TExportFormat ExportFormatForPath(const QString &path);

struct TExportSummary {
    int Exported = 0;
    bool Cancelled = false;
    QString Error; // empty when the file was written
};

// Called after each word with the words done and the total; false cancels.
using TExportProgress = std::function<bool(qint64 done, qint64 total)>;

// dict: the open dictionary table (fields Word and Description). Its current
// record is the same afterwards. title heads the HTML page.
TExportSummary ExportDictionary(platform::TDataSet &dict, const QString &path, TExportFormat format,
                                const QString &title = QString(), const TExportProgress &progress = {});

// The escaped form of one tab-separated value.
QString EscapeTsvField(const QString &value);
