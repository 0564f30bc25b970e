#pragma once
// Shared set-up of the framework tests: the dictionary-shaped dataset and an
// event recorder.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataaccess/MemDataSet.h"

namespace testdata {

inline TFieldDef Def(const std::string &name, TFieldType type, int size = 0, bool required = false)
{
    TFieldDef d;
    d.Name = name;
    d.DataType = type;
    d.Size = size;
    d.Required = required;
    return d;
}

// Word (string 50, required) is the unique key; Count and Description ride along.
inline std::vector<TFieldDef> DictDefs()
{
    return {Def("Word", ftString, 50, true), Def("Count", ftInteger), Def("Description", ftBlob)};
}

// Records the dataset's events by name, in the order they fire.
inline void TrackEvents(TDataSet &ds, std::vector<std::string> &log)
{
    auto on = [&log](const char *name) { return [&log, name](TDataSet &) { log.emplace_back(name); }; };
    ds.BeforeOpen = on("BeforeOpen");
    ds.AfterOpen = on("AfterOpen");
    ds.BeforeClose = on("BeforeClose");
    ds.AfterClose = on("AfterClose");
    ds.BeforeInsert = on("BeforeInsert");
    ds.AfterInsert = on("AfterInsert");
    ds.BeforeEdit = on("BeforeEdit");
    ds.AfterEdit = on("AfterEdit");
    ds.BeforePost = on("BeforePost");
    ds.AfterPost = on("AfterPost");
    ds.BeforeCancel = on("BeforeCancel");
    ds.AfterCancel = on("AfterCancel");
    ds.BeforeDelete = on("BeforeDelete");
    ds.AfterDelete = on("AfterDelete");
    ds.BeforeScroll = on("BeforeScroll");
    ds.AfterScroll = on("AfterScroll");
    ds.OnNewRecord = on("OnNewRecord");
}

class DictFixture : public ::testing::Test {
protected:
    std::vector<std::string> log; // before ds: closing in ds's destructor still logs
    TMemDataSet ds{DictDefs()};

    void Fill(const std::vector<std::string> &words)
    {
        for (const std::string &w : words)
            ds.AddRow({w, int64_t(w.size()), std::monostate{}});
    }
    std::string Word() { return ds.FieldByName("Word").AsString(); }
    // Walks the whole dataset forwards and returns the words.
    std::vector<std::string> Walk()
    {
        std::vector<std::string> out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out.push_back(Word());
        return out;
    }
};

} // namespace testdata
