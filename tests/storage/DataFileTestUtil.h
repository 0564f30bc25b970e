/*
 * Builds field definitions, plays the table and cursor that the storage code calls back, and moves
 * whole files between disk and memory. A test sets the public members of a double, hands it over
 * through its link interface, and reads back what was recorded. The file helpers let a test flush
 * a table, patch single bytes of it and open it again.
 */
#pragma once
// Helpers shared by the data file tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "EngineErrorCode.h"
#include "errors/EngineError.h"
#include "storage/CursorLink.h"
#include "storage/DataTableLink.h"
#include "storage/FieldDefs.h"

namespace tabula::testing {

using testsupport::CodeOf;

inline TFieldDef Field(uint16_t number, const std::string &name, uint8_t type, uint8_t size = 0,
                       uint8_t subType = fst::None)
{
    TFieldDef d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    return d;
}

// The table as the data file sees it, with every answer settable.
class TTableDouble : public TDataTableLink {
public:
    std::string Name = "T.DAT";
    bool WriteLock = false;
    bool Strict = false;
    bool InsertionOrder = false;

    std::string DataTableName() const override { return Name; }
    bool DataWriteLockHeld() const override { return WriteLock; }
    bool StrictChangeDetection() const override { return Strict; }
    bool KeepsInsertionOrder() const override { return InsertionOrder; }
};

// A cursor that counts the questions it is asked.
class TCursorDouble : public TCursorLink {
public:
    // Called after Checks has gone up, so a callback that reads the count finds the current call
    // already included.
    std::function<bool()> OnCheck = [] { return false; };
    uint32_t Estimate = 1;
    int Checks = 0;
    TReadDirection LastDirection = TReadDirection::None;

    bool CheckTableChanged() override
    {
        ++Checks;
        return OnCheck();
    }
    uint32_t ReadAheadEstimate(TReadDirection direction) override
    {
        LastDirection = direction;
        return Estimate;
    }
};

inline std::vector<uint8_t> ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Truncation matters when a shorter image replaces a longer file, as the old tail would
    // otherwise stay behind it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace tabula::testing
