#include "tools/Tool.h"

#include <variant>

#include "tools/CommandLine.h"

namespace tabula {

int RunTabula(std::span<const std::string> args, std::FILE *out, std::FILE *err)
{
    ParsedCommandLine parsed = ParseCommandLine(args);

    if (std::holds_alternative<HelpRequest>(parsed)) {
        std::fputs(UsageText().c_str(), out);
        return kExitSuccess;
    }
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        std::fprintf(err, "tabula: %s\n\n%s", error->message.c_str(), UsageText().c_str());
        return kExitUsage;
    }

    // Every command works on a table through the dataset components; until
    // they are in place the tool says so instead of pretending.
    const auto &options = std::get<ToolOptions>(parsed);
    std::string name(ToolCommandName(options.command));
    std::fprintf(err, "tabula: %s is not available yet\n", name.c_str());
    return kExitFailure;
}

}  // namespace tabula
