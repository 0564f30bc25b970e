// tabula-bench: Tabula against SQLite on the workloads of a dictionary.
//
// The parent runs each side in a child of its own (this program again, with
// --side), one after the other, so that each side's peak memory is its own
// (the child's ru_maxrss) and neither warms the other's caches. A child
// builds the same data from fixed seeds, runs the workloads, checks every
// answer and reports its times on a pipe:
//
//   time NAME SECONDS      one per workload
//   baseline KB            peak RSS after building the data, before any workload
//   unavailable            the side cannot run yet (no times follow)
//
// The parent prints the table, then one "ratio NAME VALUE" line per workload
// that both sides ran (SQLite time / Tabula time: above 1, Tabula is faster)
// and one "rss tabula KB sqlite KB" line, for scripts.

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchData.h"
#include "BenchSide.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

const std::vector<std::string> kWorkloads = {"load", "save",   "lookup",         "scan",  "count",
                                             "seek", "locate", "locate-noindex", "reopen"};
const std::vector<std::string> kSides = {"tabula", "sqlite"};

struct Options {
    BenchConfig config;
    std::string dir;
    std::string side;  // set in a child
    int resultFd = -1;
};

[[noreturn]] void Usage(const std::string &message)
{
    if (!message.empty())
        std::fprintf(stderr, "tabula-bench: %s\n", message.c_str());
    std::fprintf(stderr,
                 "usage: tabula-bench [--n N] [--words FILE] [--dir DIR]\n"
                 "  --n N         records to load (default 200000)\n"
                 "  --words FILE  take the words from FILE, one per line (e.g. /usr/share/dict/words)\n"
                 "  --dir DIR     keep the tables in DIR (default: a temporary directory, removed after)\n");
    std::exit(2);
}

Options ParseArgs(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--n") {
            std::string v = value();
            char *end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || *end || errno || n == 0 || n > 50'000'000 || v[0] == '-')
                Usage("--n needs a number from 1 to 50000000");
            o.config.n = static_cast<std::size_t>(n);
        } else if (a == "--words") {
            o.config.wordsFile = value();
        } else if (a == "--dir") {
            o.dir = value();
        } else if (a == "--side") {
            o.side = value();
        } else if (a == "--result-fd") {
            o.resultFd = std::atoi(value().c_str());
        } else if (a == "--help" || a == "-h") {
            Usage("");
        } else {
            Usage("unknown argument " + a);
        }
    }
    return o;
}

// ---------------------------------------------------------------------------
// The child: one side.

long PeakRssKb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void Check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error("wrong answer: " + what);
}

int RunSide(const Options &o)
{
    std::FILE *out = fdopen(o.resultFd, "w");
    if (!out) {
        std::perror("tabula-bench: result pipe");
        return 1;
    }
    try {
        std::unique_ptr<BenchSide> side = o.side == "sqlite" ? MakeSqliteSide(o.dir) : MakeTabulaSide(o.dir);
        if (!side) {
            std::fputs("unavailable\n", out);
            std::fclose(out);
            return 0;
        }
        const BenchData data = BenchData::Build(o.config);
        std::fprintf(out, "baseline %ld\n", PeakRssKb());

        auto timed = [&](const std::string &name, const std::function<void()> &work) {
            auto start = std::chrono::steady_clock::now();
            work();
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::fprintf(out, "time %s %.6f\n", name.c_str(), took.count());
            std::fflush(out);
            // A full run takes minutes; show that it is getting on.
            if (isatty(STDERR_FILENO))
                std::fprintf(stderr, "  %s %s: %.3f s\n", o.side.c_str(), name.c_str(), took.count());
        };

        timed("load", [&] { side->Load(data); });
        side->Open();
        timed("save", [&] { side->Save(data); });

        std::uint64_t lookupBytes = 0;
        timed("lookup", [&] { lookupBytes = side->Lookup(data); });
        Check(lookupBytes == data.LookupDescriptionBytes(), "lookup read " + std::to_string(lookupBytes) +
                                                                " description bytes, expected " +
                                                                std::to_string(data.LookupDescriptionBytes()));

        ScanTotals scan;
        timed("scan", [&] { scan = side->Scan(); });
        Check(scan.records == data.Total() && scan.wordBytes == data.WordBytes() &&
                  scan.descriptionBytes == data.DescriptionBytes(),
              "scan read " + std::to_string(scan.records) + " records, expected " + std::to_string(data.Total()));

        std::uint64_t count = 0;
        timed("count", [&] { count = side->Count(kCounts); });
        Check(count == data.Total(), "count is " + std::to_string(count) + ", expected " + std::to_string(data.Total()));

        std::vector<std::string> words;
        timed("seek", [&] { side->Seek(data.SeekPositions(), words); });
        Check(words.size() == data.SeekPositions().size(), "seek returned too few words");
        for (std::size_t i = 0; i < words.size(); ++i)
            Check(words[i] == data.WordAtPosition(data.SeekPositions()[i]),
                  "seek to " + std::to_string(data.SeekPositions()[i]) + " read \"" + words[i] + "\"");

        auto checkLocate = [&](const std::string &name) {
            Check(words.size() == data.LocatePrefixes().size(), name + " returned too few words");
            std::string expected;
            for (std::size_t i = 0; i < words.size(); ++i) {
                const std::string &p = data.LocatePrefixes()[i];
                if (data.ExpectedLocate(p, expected))
                    Check(words[i] == expected, name + " \"" + p + "\" found \"" + words[i] + "\", expected \"" +
                                                    expected + "\"");
                else
                    Check(!words[i].empty(), name + " \"" + p + "\" found nothing");
            }
        };
        side->PrepareLocate(LocateIndex::CaseInsensitive);
        timed("locate", [&] { side->Locate(data.LocatePrefixes(), words); });
        checkLocate("locate");
        side->PrepareLocate(LocateIndex::None);
        timed("locate-noindex", [&] { side->Locate(data.LocatePrefixes(), words); });
        checkLocate("locate-noindex");
        side->Close();

        timed("reopen", [&] { side->Reopen(kReopens, words); });
        Check(words.size() == static_cast<std::size_t>(kReopens), "reopen did not run every time");
        for (const std::string &w : words)
            Check(w == data.WordAtPosition(0), "reopen read \"" + w + "\" first");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tabula-bench: %s side: %s\n", o.side.c_str(), e.what());
        std::fclose(out);
        return 1;
    }
    std::fclose(out);
    return 0;
}

// ---------------------------------------------------------------------------
// The parent.

struct SideResult {
    bool ran = false;        // the child ran and exited 0
    bool available = false;  // it had an implementation to run
    std::map<std::string, double> seconds;
    long peakKb = 0;
    long baselineKb = 0;
};

SideResult Spawn(const char *self, const Options &o, const std::string &side, const std::string &dir)
{
    SideResult r;
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> args = {self, "--side", side, "--n", std::to_string(o.config.n),
                                     "--dir", dir, "--result-fd", std::to_string(fds[1])};
    if (!o.config.wordsFile.empty()) {
        args.push_back("--words");
        args.push_back(o.config.wordsFile);
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(fds[0]);
        execv("/proc/self/exe", argv.data());
        std::perror("tabula-bench: exec");
        _exit(127);
    }
    close(fds[1]);

    std::string report;
    char buf[4096];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        report.append(buf, static_cast<std::size_t>(got));
    }
    close(fds[0]);

    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakKb = ru.ru_maxrss;

    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        std::string line = report.substr(start, end - start);
        start = end + 1;
        char name[64];
        double seconds;
        long kb;
        if (line == "unavailable")
            r.available = false;
        else if (std::sscanf(line.c_str(), "time %63s %lf", name, &seconds) == 2)
            r.seconds[name] = seconds, r.available = true;
        else if (std::sscanf(line.c_str(), "baseline %ld", &kb) == 1)
            r.baselineKb = kb, r.available = true;
    }
    return r;
}

std::string Cell(const SideResult &r, const std::string &workload)
{
    if (!r.available)
        return "n/a";
    auto it = r.seconds.find(workload);
    if (it == r.seconds.end())
        return "failed";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", it->second);
    return buf;
}

std::optional<double> Ratio(const SideResult &tabula, const SideResult &sqlite, const std::string &workload)
{
    auto t = tabula.seconds.find(workload);
    auto s = sqlite.seconds.find(workload);
    // A side that gave a wrong answer has no ratio, whatever its times.
    if (!tabula.ran || !sqlite.ran || !tabula.available || !sqlite.available || t == tabula.seconds.end() ||
        s == sqlite.seconds.end())
        return std::nullopt;
    return s->second / std::max(t->second, 1e-9);
}

std::string Kb(const SideResult &r)
{
    return r.available && r.ran ? std::to_string(r.peakKb) : r.available ? "failed" : "n/a";
}

bool BuiltWithSanitizers()
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
    return true;
#endif
    return false;
}

int RunParent(const char *self, Options o)
{
    bool temporary = o.dir.empty();
    if (temporary) {
        std::string pattern = (fs::temp_directory_path() / "tabula-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        o.dir = pattern;
    }

    std::printf("tabula-bench: N = %zu (%s), %zu saves, SQLite %s\n", o.config.n,
                o.config.wordsFile.empty() ? "generated words" : ("words from " + o.config.wordsFile).c_str(),
                kSaves, sqlite3_libversion());
    if (BuiltWithSanitizers())
        std::printf("note: built with sanitizers; times and memory are not representative\n");
    std::fflush(stdout);

    std::map<std::string, SideResult> results;
    bool failed = false;
    for (const std::string &side : kSides) {
        fs::path dir = fs::path(o.dir) / side;
        fs::remove_all(dir);
        fs::create_directories(dir);
        results[side] = Spawn(self, o, side, dir.string());
        if (!results[side].ran) {
            std::fprintf(stderr, "tabula-bench: the %s side failed\n", side.c_str());
            failed = true;
        }
    }
    if (temporary)
        fs::remove_all(o.dir);

    const SideResult &t = results["tabula"];
    const SideResult &s = results["sqlite"];
    std::printf("\n%-16s %12s %12s %14s\n", "workload", "tabula s", "sqlite s", "sqlite/tabula");
    for (const std::string &w : kWorkloads) {
        std::optional<double> ratio = Ratio(t, s, w);
        char r[32] = "n/a";
        if (ratio)
            std::snprintf(r, sizeof r, "%.2f", *ratio);
        std::printf("%-16s %12s %12s %14s\n", w.c_str(), Cell(t, w).c_str(), Cell(s, w).c_str(), r);
    }
    std::printf("%-16s %12s %12s\n", "peak memory KB", Kb(t).c_str(), Kb(s).c_str());
    if (s.available && s.baselineKb)
        std::printf("(of which the harness's own data: about %ld KB on each side)\n", s.baselineKb);
    std::printf("\n");
    for (const std::string &w : kWorkloads)
        if (std::optional<double> ratio = Ratio(t, s, w))
            std::printf("ratio %s %.4f\n", w.c_str(), *ratio);
    std::printf("rss tabula %s sqlite %s\n", Kb(t).c_str(), Kb(s).c_str());
    return failed ? 1 : 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv)
{
    bench::Options o = bench::ParseArgs(argc, argv);
    if (!o.side.empty()) {
        if (o.side != "tabula" && o.side != "sqlite")
            bench::Usage("unknown side " + o.side);
        if (o.resultFd < 0 || o.dir.empty())
            bench::Usage("--side needs --result-fd and --dir");
        return bench::RunSide(o);
    }
    try {
        return bench::RunParent(argv[0], o);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tabula-bench: %s\n", e.what());
        return 1;
    }
}
