// The TSV reader of `tabula` takes whatever file a user points it at. Beyond
// not crashing, a line that parses must format back into a line that parses
// to the same fields, or export followed by import would change data.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/TsvFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    // A small line limit so that the too-long path is reached too.
    tabula::TTsvLineReader reader(input, 4096);
    std::string line;
    for (;;) {
        tabula::TTsvLineReader::TStatus status = reader.Next(line);
        if (status == tabula::TTsvLineReader::TStatus::End)
            break;
        if (status == tabula::TTsvLineReader::TStatus::TooLong)
            continue;
        tabula::TTsvFields fields;
        try {
            fields = tabula::ParseTsvLine(line, {}, 64);
        } catch (const tabula::ETsvError &e) {
            if (e.Column() == 0 || e.Column() > 65)
                std::abort();
            continue;
        }
        std::string again = tabula::FormatTsvLine(fields);
        if (again.find('\n') != std::string::npos || again.find('\r') != std::string::npos)
            std::abort();
        if (tabula::ParseTsvLine(again, {}, 64) != fields)
            std::abort();
    }
    return 0;
}
