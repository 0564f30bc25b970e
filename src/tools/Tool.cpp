#include "tools/Tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include <unistd.h>

#include "dataset/FieldTypeMap.h"
#include "dataset/TabulaTableInfo.h"
#include "engine/DataCursor.h"
#include "engine/DataTable.h"
#include "errors/EngineError.h"
#include "dataaccess/DatabaseError.h"
#include "dataaccess/Field.h"
#include "os/AsciiCase.h"
#include "tools/CommandLine.h"
#include "tools/RecordLine.h"
#include "tools/ToolSearch.h"
#include "tools/ToolTable.h"
#include "tools/TsvFormat.h"
#include "tools/WriteBatch.h"

namespace tabula {

using platform::TField;

namespace {

// Ends the command with a status; the message (when any) goes to standard
// error first.
struct TToolExit {
    int status;
    std::string message;
};

[[noreturn]] void Fail(const std::string &message) { throw TToolExit{kExitFailure, message}; }

struct TFileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// A FILE argument: "-" is the standard stream the caller gave.
class TToolStream {
public:
    TToolStream(const std::string &name, bool write, std::FILE *standard) : name_(name)
    {
        if (name == "-") {
            file_ = standard;
            return;
        }
        owned_.reset(std::fopen(name.c_str(), write ? "wb" : "rb"));
        if (!owned_)
            Fail("cannot open " + name + ": " + std::strerror(errno));
        file_ = owned_.get();
    }
    std::FILE *Get() const { return file_; }
    void Write(const std::string &text)
    {
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            Fail("cannot write " + Name() + ": " + std::strerror(errno));
    }
    void Finish()
    {
        if (std::fflush(file_) != 0 || std::ferror(file_))
            Fail("cannot write " + Name() + ": " + std::strerror(errno));
        if (owned_ && std::fclose(owned_.release()) != 0)
            Fail("cannot write " + Name() + ": " + std::strerror(errno));
    }

private:
    std::string Name() const { return name_ == "-" ? "the standard stream" : name_; }
    std::string name_;
    std::unique_ptr<std::FILE, TFileCloser> owned_;
    std::FILE *file_ = nullptr;
};

// A line count on standard error while it is a terminal, so that a long
// import shows that it moves; nothing when standard error is a file or pipe.
class TProgress {
public:
    explicit TProgress(std::FILE *err) : err_(err), shown_(::isatty(fileno(err)) == 1) {}
    ~TProgress() { Clear(); }
    void Line(std::uint64_t n)
    {
        if (shown_ && n % 1000 == 0) {
            std::fprintf(err_, "\r%llu lines", static_cast<unsigned long long>(n));
            std::fflush(err_);
            dirty_ = true;
        }
    }
    void Percent(const std::string &text, int percent)
    {
        if (shown_ && percent != lastPercent_) {
            std::fprintf(err_, "\r%s %d%%", text.c_str(), percent);
            std::fflush(err_);
            lastPercent_ = percent;
            dirty_ = true;
        }
    }
    // Before any other output to the terminal.
    void Clear()
    {
        if (dirty_) {
            std::fputs("\r\033[K", err_);
            dirty_ = false;
        }
    }

private:
    std::FILE *err_;
    bool shown_;
    bool dirty_ = false;
    int lastPercent_ = -1;
};

class TCommands {
public:
    TCommands(const TToolOptions &options, uint16_t codePage, std::FILE *out, std::FILE *err)
        : o_(options), tool_(options, codePage), table_(tool_.Table()), cp_(codePage), out_(out), err_(err)
    {
        // The directory as typed, and as the system spells it, since the
        // engine may name a table by its directory's canonical path.
        typedPaths_ = {o_.directory, o_.table};
        if (!o_.directory.ends_with('/'))
            typedPaths_.push_back(o_.directory + '/');
        if (char *canonical = ::realpath(o_.directory.c_str(), nullptr)) {
            typedPaths_.push_back(std::string(canonical) + '/');
            std::free(canonical);
        }
    }

    int Run()
    {
        switch (o_.command) {
        case TToolCommand::Create:
            return Create();
        case TToolCommand::Info:
            return Info();
        case TToolCommand::Count:
            return Count();
        case TToolCommand::Import:
            return Load(false);
        case TToolCommand::Put:
            return Load(true);
        case TToolCommand::Export:
            return Export();
        case TToolCommand::Get:
            return Get();
        case TToolCommand::Locate:
            return Locate();
        case TToolCommand::Delete:
            return o_.fromFile ? DeleteFrom() : DeleteOne();
        case TToolCommand::Verify:
            return Maintain(true);
        case TToolCommand::Repair:
            return Maintain(false);
        case TToolCommand::Upgrade:
            return Upgrade();
        }
        return kExitFailure;
    }

    // Engine messages carry names in the table's code page, and the table's
    // path in the UTF-8 it was typed in.
    std::string Text(const std::string &message) const { return FromCodePageKeeping(message, cp_, typedPaths_); }

private:
    void Open()
    {
        table_.Open();
        fields_ = LineFields(table_);
        names_.clear();
        for (TField *f : fields_)
            names_.push_back(f->FieldName());
        keys_ = tool_.PrimaryKeyFields();
        lineWriter_ = TRecordLineWriter(fields_, cp_);
    }

    // The current record's line, printed with its LF.
    void PrintRecordLine()
    {
        std::string line;
        lineWriter_.Append(line);
        std::fwrite(line.data(), 1, line.size(), out_);
    }

    void Report(std::uint64_t line, const std::string &message)
    {
        if (holdReports_) {
            heldReports_.push_back({line, message});
            return;
        }
        progress_.Clear();
        std::fprintf(err_, "line %llu: %s\n", static_cast<unsigned long long>(line), message.c_str());
    }

    // The reports held while a group of lines was applied out of the file's
    // order, printed in it.
    void ReleaseReports()
    {
        std::vector<std::pair<std::uint64_t, std::string>> held = std::move(heldReports_);
        heldReports_.clear();
        std::stable_sort(held.begin(), held.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[line, message] : held)
            Report(line, message);
    }

    void CancelEdits()
    {
        try {
            if (table_.State() == platform::dsEdit || table_.State() == platform::dsInsert)
                table_.Cancel();
        } catch (const platform::Exception &) {
        }
    }

    // Where the primary key's fields stand among the line's fields.
    std::vector<size_t> KeyColumns() const
    {
        std::vector<size_t> columns;
        for (const TField *k : keys_) {
            for (size_t i = 0; i < fields_.size(); ++i)
                if (fields_[i] == k)
                    columns.push_back(i);
        }
        return columns;
    }

    std::vector<platform::TVariant> KeyValues(const std::vector<std::string> &values)
    {
        if (keys_.empty())
            Fail("table " + Text(table_.TableName()) + " has no primary key");
        if (values.size() != keys_.size())
            throw TToolExit{kExitUsage, "the primary key of " + Text(table_.TableName()) + " has " +
                                            std::to_string(keys_.size()) + " field(s), " +
                                            std::to_string(values.size()) + " value(s) given"};
        std::vector<platform::TVariant> key;
        for (size_t i = 0; i < values.size(); ++i)
            key.push_back(KeyValueFromText(*keys_[i], values[i], cp_));
        return key;
    }

    // --- create ------------------------------------------------------------

    uint16_t FieldNumber(const std::string &name, const std::string &option) const
    {
        for (size_t i = 0; i < o_.fields.size(); ++i)
            if (os::SameNameNoCase(o_.fields[i].name, name))
                return static_cast<uint16_t>(i + 1);
        throw TToolExit{kExitUsage, option + ": there is no field " + name};
    }

    // A text converted to the table's code page that must fit its room: the
    // engine would cut it without a word.
    std::string Fitted(const std::string &text, size_t room, const std::string &what, const std::string &holder) const
    {
        std::string bytes = ToCodePage(text, cp_, what);
        const size_t first = bytes.find_first_not_of(' ');
        const size_t last = bytes.find_last_not_of(' ');
        const size_t length = first == std::string::npos ? 0 : last - first + 1;
        if (length > room)
            throw TToolExit{kExitFailure, what + ": the text has " + std::to_string(length) + " characters, " + holder +
                                              " holds " + std::to_string(room)};
        return bytes;
    }

    TIndexDefinition IndexDefinition(const TIndexSpec &spec, const std::string &option) const
    {
        TIndexDefinition d;
        d.Name = Fitted(spec.name, kIndexNameRoom, option, "an index name");
        for (const std::string &f : spec.fields)
            d.FieldNumbers.push_back(FieldNumber(f, option));
        d.Unique = spec.unique;
        d.CaseInsensitive = spec.caseInsensitive;
        d.Descending = spec.descending;
        d.Compression = static_cast<uint8_t>(spec.compression);
        return d;
    }

    int Create()
    {
        TCreateTableParams params;
        for (size_t i = 0; i < o_.fields.size(); ++i) {
            const TFieldSpec &spec = o_.fields[i];
            TFieldDef def;
            def.FieldNumber = static_cast<uint16_t>(i + 1);
            def.Name = Fitted(spec.name, kMaxFieldNameLength, "field " + spec.name, "a field name");
            const TEngineFieldType type = EngineTypeOf(FieldKindOf(spec.type));
            def.FieldType = type.Type;
            def.SubType = type.SubType;
            if (spec.type == TToolFieldType::Bcd)
                def.Decimals = static_cast<uint8_t>(spec.size);
            else if (TakesSize(spec.type))
                def.Size = static_cast<uint8_t>(spec.size);
            def.Required = spec.required;
            params.Fields.push_back(std::move(def));
        }
        if (o_.primary) {
            params.PrimaryIndex = IndexDefinition(*o_.primary, "--primary");
            params.PrimaryIndex.Name.clear();
            params.PrimaryIndex.Unique = true;
        } else {
            params.PrimaryMayBeEmpty = true;
        }
        for (const TIndexSpec &spec : o_.indexes)
            params.SecondaryIndexes.push_back(IndexDefinition(spec, "--index " + spec.name));
        if (o_.blockSize)
            params.BlobBlockSize = *o_.blockSize;
        if (o_.description)
            params.Description = Fitted(*o_.description, kDescriptionRoom, "--description", "a table description");
        if (o_.tablePassword.Given()) {
            // Converted before the engine counts its characters.
            params.Password = ToCodePage(ResolvePassword(o_.tablePassword), cp_, "--password");
            params.Encrypted = true;
        }
        if (o_.languageId)
            params.LanguageID = *o_.languageId;
        if (o_.sortId)
            params.SortID = *o_.sortId;
        table_.CreateTable(params);
        return kExitSuccess;
    }

    // --- reading -------------------------------------------------------------

    int Info()
    {
        Open();
        const TTabulaTableInfo info = table_.TableInfo();
        auto line = [&](const char *name, const std::string &value) {
            std::fprintf(out_, "%-17s %s\n", name, value.c_str());
        };
        line("table", Text(info.TableName));
        line("version", info.VersionText + " (format " + std::to_string(info.FormatVersion) + ")");
        line("description", Text(info.Description));
        char id[16];
        std::snprintf(id, sizeof id, "0x%04X", info.LanguageID);
        line("language", id);
        line("sort", std::to_string(info.SortID));
        line("encrypted", info.Encrypted ? "yes" : "no");
        line("blob block size", std::to_string(info.BlobBlockSize));
        line("user version", std::to_string(info.UserMajorVersion) + "." + std::to_string(info.UserMinorVersion));
        line("record length", std::to_string(info.RecordLength));
        line("last record id", std::to_string(info.LastRecordID));
        line("records", std::to_string(table_.RecordCount()));

        std::fprintf(out_, "fields:\n");
        for (const TFieldDef &f : info.Fields) {
            std::string text = std::to_string(f.FieldNumber) + " " + Text(f.Name) + " " + TypeName(f);
            if (f.FieldType == ft::String || f.FieldType == ft::Bytes || f.FieldType == ft::VarBytes)
                text.append(" ").append(std::to_string(f.Size));
            if (f.FieldType == ft::Bcd)
                text.append(" ").append(std::to_string(f.Decimals));
            if (f.Required)
                text += " required";
            std::fprintf(out_, "  %s\n", text.c_str());
        }

        std::fprintf(out_, "indexes:\n");
        for (size_t slot = 0; slot < info.Indexes.size(); ++slot) {
            const TIndexDescriptor &d = info.Indexes[slot];
            if (slot == 0 && d.FieldCount == 0) {
                std::fprintf(out_, "  (no primary key)\n");
                continue;
            }
            std::string fields;
            for (int i = 0; i < d.FieldCount && i < kMaxKeyFields; ++i) {
                if (i > 0)
                    fields += ';';
                const uint16_t n = d.FieldNumbers[static_cast<size_t>(i)];
                if (n >= 1 && n <= info.Fields.size())
                    fields += Text(info.Fields[n - 1].Name);
                else
                    fields.append("#").append(std::to_string(n));
            }
            std::string text = (slot == 0 ? std::string("(primary)") : Text(d.Name)) + " " + fields;
            if (slot == 0 || d.Unique)
                text += " unique";
            if (d.CaseInsensitive)
                text += " ci";
            if (d.Descending)
                text += " desc";
            if (d.Compression)
                text += " compress=" + std::to_string(d.Compression);
            text += " key length " + std::to_string(d.KeyLength);
            std::fprintf(out_, "  %s\n", text.c_str());
        }
        return kExitSuccess;
    }

    static std::string TypeName(const TFieldDef &f)
    {
        for (int t = 0; t <= static_cast<int>(TToolFieldType::Memo); ++t) {
            const auto type = static_cast<TToolFieldType>(t);
            const TEngineFieldType e = EngineTypeOf(FieldKindOf(type));
            if (e.Type == f.FieldType && e.SubType == f.SubType)
                return std::string(ToolFieldTypeName(type));
        }
        return "type " + std::to_string(f.FieldType) + "/" + std::to_string(f.SubType);
    }

    int Count()
    {
        Open();
        std::fprintf(out_, "%d\n", table_.RecordCount());
        return kExitSuccess;
    }

    static constexpr std::size_t kExportChunkBytes = std::size_t{1} << 20;

    int Export()
    {
        if (o_.exportIndex)
            table_.SetIndexName(ToCodePage(*o_.exportIndex, cp_, "--index"));
        Open();
        TToolStream out(o_.file, true, out_);
        std::uint64_t n = 0;
        table_.DisableControls();
        table_.First();
        std::string lines;
        lines.reserve(kExportChunkBytes + kExportChunkBytes / 4);
        while (!table_.Eof()) {
            // About a megabyte of lines under one read lock, a few
            // milliseconds of reading; they are written out after it is given
            // back, so a slow reader of the output never keeps the writers of
            // other processes waiting, and each lock and write pays for many
            // records.
            lines.clear();
            {
                TTabulaReadBatch batch(table_);
                while (lines.size() < kExportChunkBytes && !table_.Eof()) {
                    lineWriter_.Append(lines);
                    progress_.Line(++n);
                    table_.Next();
                }
            }
            out.Write(lines);
        }
        out.Finish();
        return kExitSuccess;
    }

    int Get()
    {
        Open();
        if (!tool_.FindPrimary(KeyValues(o_.keyValues)))
            return kExitNotFound;
        PrintRecordLine();
        return kExitSuccess;
    }

    int Locate()
    {
        Open();
        TField &field = table_.FieldByName(ToCodePage(o_.locateField, cp_, "FIELD"));
        const platform::TVariant value = KeyValueFromText(field, o_.locateValue, cp_);
        if (!table_.Locate(field.FieldName(), value, platform::TLocateOptions{o_.caseInsensitive, o_.partial}))
            return kExitNotFound;
        PrintRecordLine();
        return kExitSuccess;
    }

    // --- writing -------------------------------------------------------------

    // An import or delete --from makes its lines durable in batches, one
    // sync for this many lines; put answers every line, one at a time. Each
    // batch is one transaction: its changes reach the disk as one commit,
    // with one sync, and the other processes see all of it or none, while a
    // batch stays short enough not to hold their writes back (1024 lines take
    // some tens of milliseconds, about a write batch's slice). An exclusive
    // table's batch is a transaction as well: that commit costs an import
    // about half of what flushing the buffers did.
    // A table nobody else has open keeps nobody waiting: its batches are as
    // long as pays, since each commit rewrites the index pages its lines
    // touched. A shared one asks at every 1024 lines; one that another
    // process opens meanwhile waits for one long batch at most.
    // Whatever the count, a batch ends once its changes take this much: a
    // transaction keeps them in memory until its commit, and a line may hold
    // a description of megabytes.
    static constexpr std::size_t kLinesPerSync = 1024;
    static constexpr std::size_t kLinesPerLongSync = 8192;
    static constexpr std::int64_t kBytesPerSync = 16 * 1024 * 1024;
    bool BatchFull() const
    {
        const TDataCursor *cursor = table_.Handle();
        return cursor && cursor->Table() && cursor->Table()->PendingBytes() > kBytesPerSync;
    }
    std::size_t LinesPerSync(bool answersEachLine) const
    {
        if (answersEachLine)
            return 1;
        return o_.exclusive ? kLinesPerLongSync : kLinesPerSync;
    }
    bool OpenElsewhere() const
    {
        const TDataCursor *cursor = table_.Handle();
        return !cursor || !cursor->Table() || cursor->Table()->DataFile().OpenElsewhere();
    }

    // Before a batched line's change.
    void EnterBatch(bool batched)
    {
        if (!batched || inTransaction_)
            return;
        if (table_.Active()) {
            table_.StartTransaction();
            inTransaction_ = true;
            // One write lock for the batch's steps, not one each.
            table_.BeginWriteBatch();
        }
    }

    TWriteBatch::THooks BatchHooks()
    {
        TWriteBatch::THooks hooks;
        hooks.Flush = [this] {
            if (!inTransaction_) {
                table_.FlushBuffers();
                return;
            }
            inTransaction_ = false;
            table_.CommitTransaction();
            table_.EndWriteBatch();
        };
        hooks.Discard = [this] {
            if (inTransaction_) {
                inTransaction_ = false;
                try {
                    table_.RollbackTransaction();
                    table_.EndWriteBatch();
                } catch (const platform::Exception &) {
                    // The table is read again below.
                }
            }
            Discard();
        };
        hooks.Refuse = [this](std::uint64_t line, const std::string &why) { Report(line, Text(why)); };
        hooks.MayGrow = [this] { return !OpenElsewhere(); };
        hooks.Full = [this] { return BatchFull(); };
        hooks.Acknowledge = [this](const std::string &text) {
            if (text.empty())
                return;
            std::fputs(text.c_str(), out_);
            std::fflush(out_);
        };
        return hooks;
    }

    // After a failed write nothing of the table in memory is trusted: the
    // caches are dropped and the table is opened again, so that each line
    // held is settled by what the table then holds.
    void Discard()
    {
        CancelEdits();
        if (table_.Active())
            table_.DiscardBuffers();
        try {
            table_.Close();
        } catch (const platform::Exception &) {
            // Nothing is left to write; the reopening below tells.
        }
        Open();
    }

    // Whether the table, as read now, holds the line's record as the line
    // gives it; never for a table without a primary key, whose records
    // cannot be told apart.
    bool LineInTable(const TTsvFields &values)
    {
        const std::vector<size_t> keyColumns = KeyColumns();
        if (keyColumns.empty() || keyColumns.size() != keys_.size() || values.size() != fields_.size())
            return false;
        std::vector<platform::TVariant> key;
        for (size_t i = 0; i < keyColumns.size(); ++i) {
            const TTsvField &v = values[keyColumns[i]];
            if (!v)
                return false;
            key.push_back(KeyValueFromText(*keys_[i], *v, cp_));
        }
        if (!tool_.FindPrimary(key))
            return false;
        for (size_t i = 0; i < fields_.size(); ++i)
            if (FieldToText(*fields_[i], cp_) != values[i])
                return false;
        return true;
    }

    // An error that leaves the change half made in memory or on the disk, as
    // opposed to a value the table refuses before anything is written.
    static bool LeavesChangeHalfMade(const platform::Exception &e)
    {
        const auto *engine = dynamic_cast<const ETabulaEngineError *>(&e);
        if (!engine)
            return false;
        switch (engine->Code()) {
        case err::HeaderCorrupt:
        case err::RecordsCorrupt:
        case err::BlobCorrupt:
        case err::IndexCorrupt:
        case err::WriteError:
        case err::AccessDenied:
        case err::InvalidHandle:
        case err::OutOfMemory:
        case err::DeviceDenied:
        case err::UnknownOsError:
            return true;
        default:
            return false;
        }
    }

    // What one line's change leaves for its batch: the text to print once it
    // is on the disk, and how to tell, after a failed write, whether it is.
    struct TLineChange {
        std::string Printed;
        TWriteBatch::TLanded Landed;
    };
    using TLineApply =
        std::function<bool(std::uint64_t number, const std::string &line, bool tooLong, TLineChange &change)>;

    // Where a line goes in its group's order (see ForEachLine): the key it
    // makes under the table's active index; empty when it makes none.
    using TLineKey = std::function<std::vector<uint8_t>(const std::string &line, bool tooLong)>;

    // An input line held until its group is applied.
    struct TInputLine {
        std::uint64_t Number;
        std::string Text;
        bool TooLong;
    };

    // A group of lines applied in key order holds at most this many lines,
    // and stops at the first line past this many bytes. It spans several
    // batches: each of them then inserts into a narrow range of keys, and
    // its commit rewrites a few thousand index pages instead of a good part
    // of a large index.
    static constexpr std::size_t kGroupLines = 65536;
    static constexpr std::size_t kGroupBytes = 32 * 1024 * 1024;

    // Runs every line of the file through apply, their changes in batches.
    // A line apply refuses (a TSV or value error, or an error that changed
    // nothing) is reported and counted; one whose write failed half-way is
    // settled by the batch, with what apply had set in change by then; one
    // apply passes over (false) it reports itself. Returns the lines refused.
    //
    // With keyOf, the lines are read in groups and each group is applied in
    // the order of the keys its lines make, lines with equal keys in the
    // file's order. A table fed in key order inserts into neighbouring index
    // pages one after the other instead of all over the index, and its new
    // records lie in key order within each group, so that a walk in key
    // order later reads the data and BLOB files almost in sequence. The
    // caller asks for it only where the outcome of every line is the same in
    // either order; the reports still come in the file's order.
    // A group with a line that makes no key goes in the file's order.
    std::uint64_t ForEachLine(const std::string &file, TWriteBatch &batch, const TLineApply &apply,
                              const TLineKey &keyOf = {})
    {
        TToolStream in(file, false, stdin);
        TTsvLineReader reader(in.Get());
        std::uint64_t refused = 0;
        std::string line;
        if (!keyOf) {
            for (;;) {
                const TTsvLineReader::TStatus status = reader.Next(line);
                if (status == TTsvLineReader::TStatus::End)
                    break;
                const std::uint64_t number = reader.LineNumber();
                progress_.Line(number);
                refused += ApplyLine(batch, apply, number, line, status == TTsvLineReader::TStatus::TooLong);
            }
        } else {
            std::vector<TInputLine> group;
            std::vector<std::vector<uint8_t>> keys;
            std::vector<std::size_t> order;
            for (bool end = false; !end;) {
                group.clear();
                for (std::size_t bytes = 0; group.size() < kGroupLines && bytes < kGroupBytes;) {
                    const TTsvLineReader::TStatus status = reader.Next(line);
                    if (status == TTsvLineReader::TStatus::End) {
                        end = true;
                        break;
                    }
                    progress_.Line(reader.LineNumber());
                    bytes += line.size();
                    group.push_back({reader.LineNumber(), std::move(line), status == TTsvLineReader::TStatus::TooLong});
                    line.clear();
                }
                order.resize(group.size());
                for (std::size_t i = 0; i < order.size(); ++i)
                    order[i] = i;
                if (GroupKeys(group, keyOf, keys)) {
                    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                        return table_.CompareKeys(keys[a], keys[b]) < 0;
                    });
                }
                // Printed, in the file's order, however the group ends.
                struct THeld {
                    TCommands &c;
                    explicit THeld(TCommands &commands) : c(commands) { c.holdReports_ = true; }
                    ~THeld()
                    {
                        c.holdReports_ = false;
                        c.ReleaseReports();
                    }
                } held(*this);
                for (std::size_t i : order)
                    refused += ApplyLine(batch, apply, group[i].Number, group[i].Text, group[i].TooLong);
            }
        }
        batch.Flush();
        refused += batch.Refused();
        progress_.Clear();
        return refused;
    }

    // The keys of a group's lines; false when a line makes none.
    bool GroupKeys(const std::vector<TInputLine> &group, const TLineKey &keyOf, std::vector<std::vector<uint8_t>> &keys)
    {
        keys.resize(group.size());
        for (std::size_t i = 0; i < group.size(); ++i) {
            try {
                keys[i] = keyOf(group[i].Text, group[i].TooLong);
            } catch (const platform::EAbort &) {
                throw;
            } catch (const std::exception &) {
                // Refused when it is applied, whatever its place.
                return false;
            }
            if (keys[i].empty())
                return false;
        }
        return true;
    }

    // One line through apply (see ForEachLine); 1 when it is refused.
    std::uint64_t ApplyLine(TWriteBatch &batch, const TLineApply &apply, std::uint64_t number, const std::string &line,
                            bool tooLong)
    {
        if (!batch.Broken().empty()) {
            Report(number, Text(batch.Broken()));
            return 1;
        }
        TLineChange change;
        try {
            if (apply(number, line, tooLong, change))
                batch.Add(number, std::move(change.Printed), std::move(change.Landed));
        } catch (const ETsvError &e) {
            CancelEdits();
            Report(number, e.what());
            return 1;
        } catch (const EToolValueError &e) {
            CancelEdits();
            Report(number, e.what());
            return 1;
        } catch (const platform::EAbort &) {
            CancelEdits();
            throw;
        } catch (const platform::Exception &e) {
            CancelEdits();
            if (LeavesChangeHalfMade(e)) {
                batch.Fail(number, e.what(), std::move(change.Printed), std::move(change.Landed));
            } else {
                Report(number, Text(e.what()));
                return 1;
            }
        }
        return 0;
    }

    // import (insert every line) and put (replace or insert, flush, print the
    // key): the rest goes on past a refused line. A line is counted written
    // only after the flush that holds it returned.
    int Load(bool put)
    {
        Open();
        TWriteBatch batch(BatchHooks(), LinesPerSync(put), "not written", put ? 1 : kLinesPerLongSync);
        const std::vector<size_t> keyColumns = KeyColumns();
        TLineKey keyOf;
        if (!put && MayApplyInKeyOrder()) {
            keyOf = [&](const std::string &line, bool tooLong) -> std::vector<uint8_t> {
                if (tooLong)
                    return {};
                const TTsvFields values = ParseTsvLine(line, names_);
                if (values.size() != fields_.size())
                    return {};
                std::vector<platform::TVariant> key;
                for (size_t i = 0; i < keyColumns.size(); ++i) {
                    const TTsvField &v = values[keyColumns[i]];
                    if (!v)
                        return {};
                    key.push_back(KeyValueFromText(*keys_[i], *v, cp_));
                }
                return table_.KeyOf(key);
            };
        }
        const std::uint64_t refused = ForEachLine(
            o_.file, batch,
            [&](std::uint64_t, const std::string &line, bool tooLong, TLineChange &change) {
                if (tooLong)
                    throw EToolValueError("the line is longer than " + std::to_string(kMaxTsvLineBytes >> 20) + " MiB");
                // Shared with the check after a failed write, not copied for it.
                const auto held = std::make_shared<const TTsvFields>(ParseTsvLine(line, names_));
                const TTsvFields &values = *held;
                if (values.size() != fields_.size())
                    throw EToolValueError("expected " + std::to_string(fields_.size()) + " fields, found " +
                                          std::to_string(values.size()));
                change.Landed = [this, held] { return LineInTable(*held); };
                bool replace = false;
                if (put && !keyColumns.empty() && keyColumns.size() == keys_.size()) {
                    std::vector<platform::TVariant> key;
                    bool nullKey = false;
                    for (size_t i = 0; i < keyColumns.size(); ++i) {
                        const TTsvField &v = values[keyColumns[i]];
                        nullKey = nullKey || !v;
                        if (v)
                            key.push_back(KeyValueFromText(*keys_[i], *v, cp_));
                    }
                    replace = !nullKey && tool_.FindPrimary(key);
                }
                if (put) {
                    TTsvFields key;
                    if (keyColumns.empty())
                        key = values;
                    for (size_t c : keyColumns)
                        key.push_back(values[c]);
                    change.Printed = FormatTsvLine(key) + "\n";
                }
                EnterBatch(!put);
                // Insert, not Append: the key places the record either way,
                // and Append would first walk the cursor to the last record.
                if (replace)
                    table_.Edit();
                else
                    table_.Insert();
                for (size_t i = 0; i < fields_.size(); ++i)
                    SetFieldFromText(*fields_[i], values[i], cp_);
                table_.Post();
                return true;
            },
            keyOf);
        std::fprintf(err_, "%llu %s, %llu refused\n", static_cast<unsigned long long>(batch.Done()),
                     put ? "written" : "imported", static_cast<unsigned long long>(refused));
        return refused == 0 ? kExitSuccess : kExitFailure;
    }

    // Whether an import's lines may go into the table in the order of their
    // primary keys instead of the file's, each line's outcome the same: the
    // line carries the whole key, so that its place among equal keys is its
    // place in the file; no other index, so that the primary key is the only
    // one a line can collide on and no other order of equal keys shows which
    // record came first; no auto-increment field, whose numbers follow the
    // order of insertion.
    bool MayApplyInKeyOrder()
    {
        if (keys_.empty() || KeyColumns().size() != keys_.size() || !table_.IndexName().empty())
            return false;
        if (table_.TableInfo().Indexes.size() != 1)
            return false;
        for (const auto &f : table_.Fields())
            if (f->FieldKind() == platform::fkData && f->DataType() == platform::ftAutoInc)
                return false;
        return true;
    }

    int DeleteOne()
    {
        Open();
        if (!tool_.FindPrimary(KeyValues(o_.keyValues)))
            Fail("no record with the key " + FormatTsvLine(TTsvFields(o_.keyValues.begin(), o_.keyValues.end())));
        table_.Delete();
        table_.FlushBuffers();
        return kExitSuccess;
    }

    // One key per line; a deletion counts only after the flush that holds
    // it returned.
    int DeleteFrom()
    {
        Open();
        if (keys_.empty())
            Fail("table " + Text(table_.TableName()) + " has no primary key");
        TWriteBatch batch(BatchHooks(), LinesPerSync(false), "not deleted", kLinesPerLongSync);
        std::uint64_t missing = 0;
        const std::uint64_t refused = ForEachLine(
            *o_.fromFile, batch, [&](std::uint64_t number, const std::string &line, bool tooLong, TLineChange &change) {
                if (tooLong)
                    throw EToolValueError("the line is too long for a key");
                std::vector<std::string> keyNames;
                for (const TField *k : keys_)
                    keyNames.push_back(k->FieldName());
                const TTsvFields values = ParseTsvLine(line, keyNames);
                if (values.size() != keys_.size())
                    throw EToolValueError("expected " + std::to_string(keys_.size()) + " key field(s), found " +
                                          std::to_string(values.size()));
                std::vector<platform::TVariant> key;
                for (size_t i = 0; i < values.size(); ++i)
                    key.push_back(values[i] ? KeyValueFromText(*keys_[i], *values[i], cp_) : platform::TVariant{});
                change.Landed = [this, key] { return !tool_.FindPrimary(key); };
                if (!tool_.FindPrimary(key)) {
                    Report(number, "key not found: " + line);
                    ++missing;
                    return false;
                }
                EnterBatch(true);
                table_.Delete();
                return true;
            });
        std::fprintf(err_, "%llu deleted, %llu not found, %llu refused\n",
                     static_cast<unsigned long long>(batch.Done()), static_cast<unsigned long long>(missing),
                     static_cast<unsigned long long>(refused));
        return missing == 0 && refused == 0 ? kExitSuccess : kExitFailure;
    }

    // --- maintenance -----------------------------------------------------------

    int Maintain(bool verifyOnly)
    {
        // Everything but the opening and closing lines is a finding; a
        // finding the engine did not mark "not fixed" was mended in the files
        // (verify, too, cuts off a partial block at the end of a file).
        const std::string frame = verifyOnly ? "Verification of table " : "Repair of table ";
        int fixed = 0, left = 0;
        // A header repair would not trust is refused by repair too.
        bool untrusted = false;
        table_.OnRepairProgress = [this](TTabulaTable &, const std::string &text, int percent) {
            progress_.Percent(Text(text), percent);
        };
        table_.OnRepairLog = [&](TTabulaTable &, const std::string &line) {
            progress_.Clear();
            if (!line.starts_with(frame))
                ++(line.find("not fixed") != std::string::npos ? left : fixed);
            untrusted = untrusted || line.find(" cannot be trusted") != std::string::npos;
            std::fprintf(out_, "%s\n", Text(line).c_str());
        };
        if (verifyOnly)
            table_.VerifyTable();
        else
            table_.RepairTable();
        progress_.Clear();
        const std::string found = std::to_string(fixed + left) + " problem(s) found";
        const std::string fixedHere = std::to_string(fixed) + (verifyOnly ? " fixed by verify itself" : " fixed");
        if (left > 0) {
            const std::string leftText = std::to_string(left) + " left";
            if (!verifyOnly)
                Fail(found + ": " + fixedHere + ", " + leftText + " that repair could not fix");
            Fail(found + (fixed > 0 ? ": " + fixedHere + ", " + leftText : std::string()) +
                 (untrusted ? "; tabula repair cannot fix them either: keep a copy of the table's files"
                            : "; tabula repair fixes them"));
        }
        if (fixed > 0) {
            std::fflush(out_);
            std::fprintf(err_, "%s, all %s; none left\n", found.c_str(),
                         verifyOnly ? "fixed by verify itself" : "fixed");
        }
        return kExitSuccess;
    }

    int Upgrade()
    {
        table_.OnUpgradeProgress = [this](TTabulaTable &, const std::string &text, int percent) {
            progress_.Percent(Text(text), percent);
        };
        table_.OnUpgradeLog = [this](TTabulaTable &, const std::string &line) {
            progress_.Clear();
            std::fprintf(out_, "%s\n", Text(line).c_str());
        };
        table_.UpgradeTableFormat();
        return kExitSuccess;
    }

    const TToolOptions &o_;
    TToolTable tool_;
    TTabulaTable &table_;
    uint16_t cp_;
    std::FILE *out_;
    std::FILE *err_;
    TProgress progress_{err_};
    std::vector<TField *> fields_;
    std::vector<std::string> names_;
    std::vector<TField *> keys_;
    TRecordLineWriter lineWriter_;
    std::vector<std::string> typedPaths_;
    // A shared batch's transaction is open (see EnterBatch).
    bool inTransaction_ = false;
    // Reports of a group applied out of the file's order (ForEachLine).
    bool holdReports_ = false;
    std::vector<std::pair<std::uint64_t, std::string>> heldReports_;
};

} // namespace

int RunTabula(std::span<const std::string> args, std::FILE *out, std::FILE *err)
{
    if (!args.empty() && args[0] == "search")
        return RunToolSearch(args.subspan(1), out, err);
    TParsedCommandLine parsed = ParseCommandLine(args);

    if (std::holds_alternative<THelpRequest>(parsed)) {
        std::fputs(UsageText().c_str(), out);
        return kExitSuccess;
    }
    if (const auto *error = std::get_if<TUsageError>(&parsed)) {
        std::fprintf(err, "tabula: %s\n\n%s", error->message.c_str(), UsageText().c_str());
        return kExitUsage;
    }
    const auto &options = std::get<TToolOptions>(parsed);
    const uint16_t codePage = ParseCodePageName(options.codePage);
    if (codePage == 0) {
        std::fprintf(err, "tabula: --codepage: \"%s\" is not a single-byte code page this system knows\n\n%s",
                     options.codePage.c_str(), UsageText().c_str());
        return kExitUsage;
    }

    auto fail = [&](const std::string &message) {
        std::fflush(out);
        std::fprintf(err, "tabula: %s\n", message.c_str());
        return kExitFailure;
    };
    try {
        TCommands commands(options, codePage, out, err);
        try {
            const int status = commands.Run();
            std::fflush(out);
            return status;
        } catch (const platform::Exception &e) {
            return fail(commands.Text(e.what()));
        }
    } catch (const TToolExit &e) {
        std::fflush(out);
        if (e.status == kExitUsage) {
            std::fprintf(err, "tabula: %s\n\n%s", e.message.c_str(), UsageText().c_str());
            return kExitUsage;
        }
        if (!e.message.empty())
            std::fprintf(err, "tabula: %s\n", e.message.c_str());
        return e.status;
    } catch (const platform::Exception &e) {
        return fail(FromCodePage(e.what(), codePage));
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

} // namespace tabula
