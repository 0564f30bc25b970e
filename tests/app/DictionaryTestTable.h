#pragma once
// The dictionary table as the program opens it (TTabulaTables), in a
// directory the test owns, with its words read back as text.

#include "app/DictionaryImport.h"
#include "app/RtfReader.h"
#include "app/TabulaTables.h"
#include "engine/DataCursor.h"
#include "engine/Maintenance.h"
#include "widgets/TableText.h"

#include <QTextDocument>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace apptest {

inline QString PlainText(const std::string &rtf)
{
    QTextDocument doc;
    TRtfReader::Read(QByteArray::fromStdString(rtf), doc);
    return doc.toPlainText();
}

// The plain text an entry's description becomes in the editor.
inline QString ExpectedText(const TImportEntry &e)
{
    QTextDocument doc;
    doc.setPlainText(e.Description);
    return doc.toPlainText();
}

class Dictionary {
public:
    explicit Dictionary(const std::string &dir) : tables(std::make_unique<TTabulaTables>())
    {
        tables->Open(QString::fromStdString(dir) + u'/');
    }
    tabula::TTabulaTable &Table() { return tables->taDict; }
    // word -> the description's plain text, in word order
    std::map<QString, QString> Words()
    {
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

// What a verify of the dictionary's table finds and does not fix, "" when it
// is sound. The table is closed for it.
inline std::string UnfixedFindings(Dictionary &d)
{
    d.Table().Close();
    tabula::TDataCursor cursor(*d.tables->dbMain.Handle());
    cursor.SetTableName("Dict.DAT");
    cursor.SetExclusive(true);
    std::string findings;
    cursor.SetLogCallback([&](const std::string &line) {
        if (line.find("error not fixed") != std::string::npos)
            findings += line + "\n";
    });
    tabula::RepairTable(cursor, true);
    return findings;
}

// A child process importing entries into the dictionary in dir, telling
// each word it saved down a pipe, until it is killed.
class TImportChild {
public:
    TImportChild(const std::string &dir, const std::vector<TImportEntry> &entries)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            Dictionary d(dir);
            TDictionaryImporter importer(d.Table(), TExistingWords::Keep);
            importer.OnWordSaved = [&](const TImportEntry &, bool) {
                if (write(fds[1], "+", 1) != 1)
                    _exit(3);
            };
            importer.Run(entries);
            _exit(0);
        }
        close(fds[1]);
        pipe_ = fds[0];
    }
    ~TImportChild()
    {
        Kill();
        if (pipe_ >= 0)
            close(pipe_);
    }
    bool Started() const { return pid_ > 0 && pipe_ >= 0; }
    // Waits until at least n words were reported (fewer if the child ends).
    void AwaitReports(size_t n)
    {
        char buf[256];
        while (reported_ < n) {
            const ssize_t got = read(pipe_, buf, sizeof buf);
            if (got <= 0)
                break;
            reported_ += size_t(got);
        }
    }
    // Kills the child; true when the kill ended it (it had not finished).
    bool Kill()
    {
        if (pid_ <= 0 || waited_)
            return false;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        char buf[256];
        for (ssize_t got; (got = read(pipe_, buf, sizeof buf)) > 0;)
            reported_ += size_t(got);
        return WIFSIGNALED(status);
    }
    size_t Reported() const { return reported_; }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
    size_t reported_ = 0;
    bool waited_ = false;
};

} // namespace apptest
