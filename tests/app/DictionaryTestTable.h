#pragma once
// The dictionary table as the program opens it (TTabulaTables), in a
// directory the test owns, with its words read back as text.

#include "app/DictionaryImport.h"
#include "app/RtfReader.h"
#include "app/TabulaTables.h"
#include "platform/ui/TableText.h"

#include <QTextDocument>

#include <map>
#include <memory>
#include <string>

namespace apptest {

inline QString PlainText(const std::string &rtf) {
    QTextDocument doc;
    RtfReader::Read(QByteArray::fromStdString(rtf), doc);
    return doc.toPlainText();
}

// The plain text an entry's description becomes in the editor.
inline QString ExpectedText(const TImportEntry &e) {
    QTextDocument doc;
    doc.setPlainText(e.Description);
    return doc.toPlainText();
}

class Dictionary {
public:
    explicit Dictionary(const std::string &dir) : tables(std::make_unique<TTabulaTables>()) {
        tables->Open(QString::fromStdString(dir) + u'/');
    }
    tabula::TTabulaTable &Table() { return tables->taDict; }
    // word -> the description's plain text, in word order
    std::map<QString, QString> Words() {
        std::map<QString, QString> out;
        auto &t = tables->taDict;
        for (t.First(); !t.Eof(); t.Next()) {
            const platform::TField &d = t.FieldByName("Description");
            out[platform::FromTableText(t.FieldByName("Word").AsString())] =
                d.IsNull() ? QString() : PlainText(d.AsString());
        }
        return out;
    }
    std::unique_ptr<TTabulaTables> tables;
};

} // namespace apptest
