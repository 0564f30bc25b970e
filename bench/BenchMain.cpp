// tabula-bench: Tabula against SQLite on the workloads of a dictionary,
// compared like with like.
//
// What makes the comparison fair:
// - Durability matched. Tabula's save is a post and the table's FlushBuffers,
//   which writes and syncs; SQLite's is an autocommitted INSERT with
//   synchronous=FULL, once with WAL and once with the rollback journal, each
//   printed. A second pair has neither side waiting for the disk: Tabula
//   writes through the engine's flush without its syncs, SQLite runs with
//   synchronous=OFF. A load ends the same way as a save of its setup.
// - Locking matched. Tabula exclusive against SQLite locking_mode=EXCLUSIVE,
//   and Tabula shared against locking_mode=NORMAL.
// - The same answers. SQLite's NOCASE index, which its case-insensitive
//   prefix search needs, is made with the table, before the load, so the load
//   and the saves pay for keeping it as well as the search gaining from it.
//   Every answer of both sides is checked against the harness's own.
// - Different algorithms apart. count, seek and locate without SQLite's
//   NOCASE index compare how each side finds the answer, not the same work;
//   they are reported in a group of their own, each with its reason, and run
//   fewer calls on large tables, the same number on both sides.
// - Samples interleaved. Every sample of every setup runs each side in a
//   fresh process of its own, on a fresh table: Tabula, SQLite, Tabula,
//   SQLite, ..., three or more samples; the medians are printed, so a burst
//   of load on the machine spreads over both sides.
// - Engine memory apart from the harness's. The child builds its data, hands
//   freed memory back to the system and takes a baseline; the figures are
//   the peak growth over it, sampled (BenchMemory.h), in two parts. Private
//   memory (heap and private maps) is where either store keeps what it
//   caches, SQLite's page cache among them: that is the figure compared.
//   Mapped file pages are printed apart: pages a store reads through a map
//   of its files are the system's page cache made visible, which a store
//   reading with read() uses as much without it ever counting (code pages
//   first run after the baseline count here too). Both are printed for the
//   writes (load and save) and the reads after them apart; the "rss" and
//   "mapped" lines have the higher of the two.
//
// A child (this program again, with --side and --setup) reports on a pipe:
//
//   time NAME SECONDS      one per workload it ran
//   baseline KB KB         private and mapped resident KB once the data are
//                          built
//   engine-writes KB KB    peak growth of each over the baseline in load and
//                          save
//   engine-reads KB KB     the same in the workloads after them (-1: not
//                          measured)
//   heap KB                SQLite's own heap high-water (SQLite side only)
//
// The parent prints the tables, then one "ratio NAME VALUE" line per measure
// (median SQLite time / median Tabula time: above 1, Tabula is faster) and
// one "rss tabula KB sqlite KB" line (median private engine memory of the
// exclusive setup) and one "mapped tabula KB sqlite KB" line (its mapped
// file pages), for scripts.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchData.h"
#include "BenchMemory.h"
#include "BenchPlan.h"
#include "BenchSide.h"

namespace fs = std::filesystem;

namespace bench {
namespace {

const std::vector<std::string> kSides = {"tabula", "sqlite"};

struct Options {
    BenchConfig config;
    std::string dir;
    int samples = 3;
    std::vector<const Setup *> setups; // empty: all
    std::string side;                  // set in a child
    std::string setup;                 // set in a child
    int resultFd = -1;
};

const char *const kUsage =
    "usage: tabula-bench [--n N] [--saves S] [--calls C] [--samples K] [--setups LIST] [--words FILE]\n"
    "                    [--dir DIR]\n"
    "  --n N         records to load (default 200000)\n"
    "  --saves S     records saved one by one after the load (default 2000)\n"
    "  --calls C     at most C calls of each read workload (default: 100000 look-ups, 10000 locates\n"
    "                and seeks, 1000 reopens; fewer seeks, counts and unindexed locates on large tables)\n"
    "  --samples K   runs of every setup on each side, interleaved; medians are printed (default 3)\n"
    "  --setups LIST run only these setups, comma-separated (exclusive, exclusive-rollback,\n"
    "                exclusive-nosync, shared; default: all)\n"
    "  --words FILE  take the words from FILE, one per line (e.g. /usr/share/dict/words)\n"
    "  --dir DIR     keep the tables in DIR (default: a temporary directory, removed after)\n"
    "  -h, --help    show this text\n";

[[noreturn]] void TUsageError(const std::string &message)
{
    std::fprintf(stderr, "tabula-bench: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

std::size_t Number(const std::string &option, const std::string &text, std::size_t max)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end || errno || n == 0 || n > max)
        TUsageError(option + " needs a number from 1 to " + std::to_string(max));
    return static_cast<std::size_t>(n);
}

Options ParseArgs(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                TUsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--n")
            o.config.n = Number(a, value(), 50'000'000);
        else if (a == "--saves")
            o.config.saves = Number(a, value(), 1'000'000);
        else if (a == "--calls")
            o.config.maxCalls = Number(a, value(), 100'000'000);
        else if (a == "--samples")
            o.samples = static_cast<int>(Number(a, value(), 99));
        else if (a == "--setups") {
            std::string list = value();
            for (std::size_t start = 0; start <= list.size();) {
                std::size_t end = std::min(list.find(',', start), list.size());
                const Setup *setup = FindSetup(list.substr(start, end - start));
                if (!setup)
                    TUsageError("--setups: unknown setup \"" + list.substr(start, end - start) + "\"");
                o.setups.push_back(setup);
                start = end + 1;
            }
        } else if (a == "--words")
            o.config.wordsFile = value();
        else if (a == "--dir")
            o.dir = value();
        else if (a == "--side")
            o.side = value();
        else if (a == "--setup")
            o.setup = value();
        else if (a == "--result-fd")
            o.resultFd = std::atoi(value().c_str());
        else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else
            TUsageError("unknown argument " + a);
    }
    return o;
}

// ---------------------------------------------------------------------------
// The child: one side in one setup.

void Check(bool ok, const std::string &what)
{
    if (!ok)
        throw std::runtime_error("wrong answer: " + what);
}

int RunSide(const Options &o, const Setup &setup)
{
    std::FILE *out = fdopen(o.resultFd, "w");
    if (!out) {
        std::perror("tabula-bench: result pipe");
        return 1;
    }
    try {
        std::unique_ptr<BenchSide> side =
            o.side == "sqlite" ? MakeSqliteSide(o.dir, setup.side) : MakeTabulaSide(o.dir, setup.side);
        const BenchData data = BenchData::Build(o.config);
        const CallCounts &calls = data.Calls();
        const std::vector<std::string> unindexedPrefixes(
            data.LocatePrefixes().begin(), data.LocatePrefixes().begin() + static_cast<long>(calls.unindexedLocates));
        const std::vector<std::string> prefixes(data.LocatePrefixes().begin(),
                                                data.LocatePrefixes().begin() + static_cast<long>(calls.locates));
        // Everything the harness holds during the workloads is made now, so
        // that none of it counts as the engine's.
        std::vector<std::string> words;
        words.reserve(std::max({calls.seeks, calls.locates, calls.unindexedLocates, calls.reopens}));
        std::string expected;
        expected.reserve(kMaxWordBytes);
        EngineMemory memory;
        memory.StartCounting();
        if (o.side == "sqlite")
            sqlite3_memory_highwater(1);
        std::fprintf(out, "baseline %ld %ld\n", memory.Baseline().privateKb, memory.Baseline().mappedKb);
        auto printGrowth = [&](const char *name) {
            MemoryKb growth = memory.Growth();
            std::fprintf(out, "%s %ld %ld\n", name, growth.privateKb, growth.mappedKb);
        };

        auto timed = [&](const std::string &name, const std::function<void()> &work) {
            if (!setup.Runs(name))
                return false;
            auto start = std::chrono::steady_clock::now();
            work();
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            memory.Sample();
            std::fprintf(out, "time %s %.6f\n", name.c_str(), took.count());
            std::fflush(out);
            // A full run takes minutes; show that it is getting on.
            if (isatty(STDERR_FILENO))
                std::fprintf(stderr, "  %s %s %s: %.3f s\n", setup.name.c_str(), o.side.c_str(), name.c_str(),
                             took.count());
            return true;
        };
        auto checkLocate = [&](const std::string &name, const std::vector<std::string> &prefixes) {
            Check(words.size() == prefixes.size(), name + " returned too few words");
            for (std::size_t i = 0; i < words.size(); ++i) {
                const std::string &p = prefixes[i];
                if (data.ExpectedLocate(p, expected))
                    Check(words[i] == expected,
                          name + " \"" + p + "\" found \"" + words[i] + "\", expected \"" + expected + "\"");
                else
                    Check(!words[i].empty(), name + " \"" + p + "\" found nothing");
            }
        };

        timed("load", [&] { side->Load(data); });
        side->Open();
        timed("save", [&] { side->Save(data); });
        // The writes' peak apart from the reads': a store may hold a large
        // load in memory and still read in little.
        printGrowth("engine-writes");
        memory.RestartPeak();

        std::uint64_t lookupBytes = 0;
        if (timed("lookup", [&] { lookupBytes = side->Lookup(data); }))
            Check(lookupBytes == data.LookupDescriptionBytes(), "lookup read " + std::to_string(lookupBytes) +
                                                                    " description bytes, expected " +
                                                                    std::to_string(data.LookupDescriptionBytes()));

        ScanTotals scan;
        if (timed("scan", [&] { scan = side->Scan(); }))
            Check(scan.records == data.Total() && scan.wordBytes == data.WordBytes() &&
                      scan.descriptionBytes == data.DescriptionBytes(),
                  "scan read " + std::to_string(scan.records) + " records, expected " + std::to_string(data.Total()));

        std::uint64_t count = 0;
        if (timed("count", [&] { count = side->Count(static_cast<int>(calls.counts)); }))
            Check(count == data.Total(),
                  "count is " + std::to_string(count) + ", expected " + std::to_string(data.Total()));

        const std::vector<std::uint32_t> &seeks = data.SeekPositions();
        if (timed("seek", [&] { side->Seek(seeks, words); })) {
            Check(words.size() == seeks.size(), "seek returned too few words");
            for (std::size_t i = 0; i < words.size(); ++i)
                Check(words[i] == data.WordAtPosition(seeks[i]),
                      "seek to " + std::to_string(seeks[i]) + " read \"" + words[i] + "\"");
        }

        side->PrepareLocate(LocateIndex::CaseInsensitive);
        if (timed("locate", [&] { side->Locate(prefixes, words); }))
            checkLocate("locate", prefixes);
        side->Close();

        if (timed("reopen", [&] { side->Reopen(static_cast<int>(calls.reopens), words); })) {
            Check(words.size() == calls.reopens, "reopen did not run every time");
            for (const std::string &w : words)
                Check(w == data.WordAtPosition(0), "reopen read \"" + w + "\" first");
        }

        if (setup.Runs("locate-noindex")) {
            side->Open();
            side->PrepareLocate(LocateIndex::None);
            timed("locate-noindex", [&] { side->Locate(unindexedPrefixes, words); });
            checkLocate("locate-noindex", unindexedPrefixes);
            side->Close();
        }
        memory.Sample();
        printGrowth("engine-reads");
        if (o.side == "sqlite")
            std::fprintf(out, "heap %lld\n", static_cast<long long>(sqlite3_memory_highwater(0) / 1024));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tabula-bench: %s side, %s setup: %s\n", o.side.c_str(), setup.name.c_str(), e.what());
        std::fclose(out);
        return 1;
    }
    std::fclose(out);
    return 0;
}

// ---------------------------------------------------------------------------
// The parent.

// One run of one side in one setup.
struct SideRun {
    bool ran = false; // exited 0: every answer was right
    std::map<std::string, double> seconds;
    // Private memory, then mapped file pages (BenchMemory.h).
    long baselineKb = -1, baselineMappedKb = -1;
    long writesKb = -1, writesMappedKb = -1;
    long readsKb = -1, readsMappedKb = -1;
    long engineKb = -1, mappedKb = -1; // the higher of writes and reads
    long heapKb = -1;
};

SideRun Spawn(const Options &o, const std::string &setup, const std::string &side, const std::string &dir)
{
    SideRun r;
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<std::string> args = {"tabula-bench",
                                     "--side",
                                     side,
                                     "--setup",
                                     setup,
                                     "--n",
                                     std::to_string(o.config.n),
                                     "--saves",
                                     std::to_string(o.config.saves),
                                     "--dir",
                                     dir,
                                     "--result-fd",
                                     std::to_string(fds[1])};
    if (o.config.maxCalls) {
        args.push_back("--calls");
        args.push_back(std::to_string(o.config.maxCalls));
    }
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos)
            end = report.size();
        std::string line = report.substr(start, end - start);
        start = end + 1;
        char name[64];
        double seconds;
        long kb, mapped;
        if (std::sscanf(line.c_str(), "time %63s %lf", name, &seconds) == 2)
            r.seconds[name] = seconds;
        else if (std::sscanf(line.c_str(), "baseline %ld %ld", &kb, &mapped) == 2)
            std::tie(r.baselineKb, r.baselineMappedKb) = std::pair(kb, mapped);
        else if (std::sscanf(line.c_str(), "engine-writes %ld %ld", &kb, &mapped) == 2)
            std::tie(r.writesKb, r.writesMappedKb) = std::pair(kb, mapped);
        else if (std::sscanf(line.c_str(), "engine-reads %ld %ld", &kb, &mapped) == 2)
            std::tie(r.readsKb, r.readsMappedKb) = std::pair(kb, mapped);
        else if (std::sscanf(line.c_str(), "heap %ld", &kb) == 1)
            r.heapKb = kb;
    }
    if (r.writesKb >= 0 && r.readsKb >= 0)
        r.engineKb = std::max(r.writesKb, r.readsKb);
    if (r.writesMappedKb >= 0 && r.readsMappedKb >= 0)
        r.mappedKb = std::max(r.writesMappedKb, r.readsMappedKb);
    return r;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The samples of one setup: runs[side][sample].
using SetupRuns = std::map<std::string, std::vector<SideRun>>;

// A measure's times on one side, one per sample; empty unless every sample
// of that side ran and timed it.
std::vector<double> Times(const std::vector<SideRun> &runs, const std::string &workload)
{
    std::vector<double> t;
    for (const SideRun &r : runs) {
        auto it = r.seconds.find(workload);
        if (!r.ran || it == r.seconds.end())
            return {};
        t.push_back(it->second);
    }
    return t;
}

struct Row {
    std::string ratioName;
    Group group;
    std::string reason;
    std::vector<double> tabula, sqlite; // empty: a sample failed
    std::optional<double> Ratio() const
    {
        if (tabula.empty() || sqlite.empty())
            return std::nullopt;
        return Median(sqlite) / std::max(Median(tabula), 1e-9);
    }
};

std::string Seconds(const std::vector<double> &t)
{
    if (t.empty())
        return "failed";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", Median(t));
    return buf;
}

// The lowest and highest ratio of the samples taken side by side.
std::string Spread(const Row &row)
{
    if (row.tabula.empty() || row.sqlite.empty())
        return "";
    double lo = 0, hi = 0;
    for (std::size_t i = 0; i < row.tabula.size() && i < row.sqlite.size(); ++i) {
        double r = row.sqlite[i] / std::max(row.tabula[i], 1e-9);
        lo = i == 0 ? r : std::min(lo, r);
        hi = i == 0 ? r : std::max(hi, r);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f-%.2f", lo, hi);
    return buf;
}

std::string Kb(const std::vector<SideRun> &runs, long SideRun::*field)
{
    std::vector<double> v;
    for (const SideRun &r : runs)
        if (r.ran && r.*field >= 0)
            v.push_back(static_cast<double>(r.*field));
    return v.size() == runs.size() && !v.empty() ? std::to_string(static_cast<long>(Median(v))) : "n/a";
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : "unknown";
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

void PrintRows(const std::vector<std::pair<const Setup *, std::vector<Row>>> &table, Group group)
{
    std::printf("%-16s %12s %12s %14s %12s\n", "workload", "tabula s", "sqlite s", "sqlite/tabula", "per sample");
    for (const auto &[setup, rows] : table) {
        bool header = false;
        for (const Row &row : rows) {
            if (row.group != group)
                continue;
            if (!header && group == Group::LikeForLike)
                std::printf("  %s\n", setup->caption.c_str());
            header = true;
            std::optional<double> ratio = row.Ratio();
            char r[32] = "n/a";
            if (ratio)
                std::snprintf(r, sizeof r, "%.2f", *ratio);
            std::printf("%-16s %12s %12s %14s %12s\n", row.ratioName.c_str(), Seconds(row.tabula).c_str(),
                        Seconds(row.sqlite).c_str(), r, Spread(row).c_str());
            if (!row.reason.empty())
                std::printf("  (%s)\n", row.reason.c_str());
        }
    }
}

int RunParent(Options o)
{
    bool temporary = o.dir.empty();
    if (temporary) {
        std::string pattern = (fs::temp_directory_path() / "tabula-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        o.dir = pattern;
    }

    const CallCounts calls = CallsFor(o.config, o.config.n + o.config.saves);
    std::printf("tabula-bench: N = %zu (%s), %zu saves, %d samples per workload, interleaved; SQLite %s\n", o.config.n,
                o.config.wordsFile.empty() ? "generated words" : ("words from " + o.config.wordsFile).c_str(),
                o.config.saves, o.samples, sqlite3_libversion());
    std::printf("calls per sample: %zu look-ups, %zu locates, %zu reopens; %zu counts, %zu seeks, %zu locates "
                "without the index\n",
                calls.lookups, calls.locates, calls.reopens, calls.counts, calls.seeks, calls.unindexedLocates);
    std::printf("load average at the start: %s\n", LoadAverage().c_str());
    if (BuiltWithSanitizers())
        std::printf("note: built with sanitizers; times and memory are not representative\n");
    std::fflush(stdout);

    std::vector<const Setup *> chosen = o.setups;
    if (chosen.empty())
        for (const Setup &setup : Setups())
            chosen.push_back(&setup);
    std::map<std::string, SetupRuns> runs;
    bool failed = false;
    for (int sample = 0; sample < o.samples; ++sample)
        for (const Setup *setup : chosen)
            for (const std::string &side : kSides) {
                fs::path dir = fs::path(o.dir) / setup->name / side;
                fs::remove_all(dir);
                fs::create_directories(dir);
                SideRun run = Spawn(o, setup->name, side, dir.string());
                if (!run.ran) {
                    std::fprintf(stderr, "tabula-bench: the %s side failed in the %s setup\n", side.c_str(),
                                 setup->name.c_str());
                    failed = true;
                }
                runs[setup->name][side].push_back(std::move(run));
                fs::remove_all(dir);
            }
    if (temporary)
        fs::remove_all(o.dir);

    std::vector<std::pair<const Setup *, std::vector<Row>>> table;
    for (const Setup *setup : chosen) {
        std::vector<Row> rows;
        SetupRuns &r = runs[setup->name];
        for (const Measure &m : setup->measures)
            rows.push_back(
                {m.ratio, m.group, m.reason, Times(r["tabula"], m.workload), Times(r["sqlite"], m.workload)});
        table.emplace_back(setup, std::move(rows));
    }

    std::printf("load average at the end: %s\n", LoadAverage().c_str());
    std::printf("\nLike for like: the same work, durability and locking on both sides (medians; above 1, Tabula "
                "is faster)\n");
    PrintRows(table, Group::LikeForLike);
    std::printf("\nDifferent algorithms: not the same work, so not a like-for-like speed\n");
    PrintRows(table, Group::DifferentAlgorithms);

    // The memory of the exclusive setup, as the program opens its tables,
    // unless it did not run.
    const Setup *memorySetup = chosen.front();
    for (const Setup *setup : chosen)
        if (setup->reportsMemory) {
            memorySetup = setup;
            break;
        }
    SetupRuns &r = runs[memorySetup->name];
    const std::string tabulaKb = Kb(r["tabula"], &SideRun::engineKb);
    const std::string sqliteKb = Kb(r["sqlite"], &SideRun::engineKb);
    const std::string tabulaMappedKb = Kb(r["tabula"], &SideRun::mappedKb);
    const std::string sqliteMappedKb = Kb(r["sqlite"], &SideRun::mappedKb);
    auto phases = [&](long SideRun::*writes, long SideRun::*reads) {
        std::printf("    in load and save: tabula %s KB, sqlite %s KB; in the reads after them: tabula %s KB, "
                    "sqlite %s KB\n",
                    Kb(r["tabula"], writes).c_str(), Kb(r["sqlite"], writes).c_str(), Kb(r["tabula"], reads).c_str(),
                    Kb(r["sqlite"], reads).c_str());
    };
    std::printf("\nEngine memory, %s setup (peak growth over the harness's data, sampled; medians):\n",
                memorySetup->name.c_str());
    std::printf("  private (heap and private maps, where both keep their caches): tabula %s KB, sqlite %s KB\n"
                "    (SQLite's own heap high-water %s KB; its default page cache holds 2000 KB)\n",
                tabulaKb.c_str(), sqliteKb.c_str(), Kb(r["sqlite"], &SideRun::heapKb).c_str());
    phases(&SideRun::writesKb, &SideRun::readsKb);
    std::printf("  mapped file pages (the system's page cache seen through a map, and code first run): tabula %s "
                "KB, sqlite %s KB\n",
                tabulaMappedKb.c_str(), sqliteMappedKb.c_str());
    phases(&SideRun::writesMappedKb, &SideRun::readsMappedKb);
    std::printf("  the harness's data, not counted: private %s KB, mapped %s KB (tabula side); private %s KB, "
                "mapped %s KB (sqlite side)\n",
                Kb(r["tabula"], &SideRun::baselineKb).c_str(), Kb(r["tabula"], &SideRun::baselineMappedKb).c_str(),
                Kb(r["sqlite"], &SideRun::baselineKb).c_str(), Kb(r["sqlite"], &SideRun::baselineMappedKb).c_str());

    std::printf("\n");
    for (Group group : {Group::LikeForLike, Group::DifferentAlgorithms})
        for (const auto &[setup, rows] : table)
            for (const Row &row : rows)
                if (row.group == group)
                    if (std::optional<double> ratio = row.Ratio())
                        std::printf("ratio %s %.4f\n", row.ratioName.c_str(), *ratio);
    std::printf("rss tabula %s sqlite %s\n", tabulaKb.c_str(), sqliteKb.c_str());
    std::printf("mapped tabula %s sqlite %s\n", tabulaMappedKb.c_str(), sqliteMappedKb.c_str());
    return failed ? 1 : 0;
}

} // namespace
} // namespace bench

int main(int argc, char **argv)
{
    bench::Options o = bench::ParseArgs(argc, argv);
    if (!o.side.empty()) {
        const bench::Setup *setup = bench::FindSetup(o.setup);
        if (o.side != "tabula" && o.side != "sqlite")
            bench::TUsageError("unknown side " + o.side);
        if (!setup)
            bench::TUsageError("unknown setup " + o.setup);
        if (o.resultFd < 0 || o.dir.empty())
            bench::TUsageError("--side needs --setup, --result-fd and --dir");
        return bench::RunSide(o, *setup);
    }
    try {
        return bench::RunParent(o);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tabula-bench: %s\n", e.what());
        return 1;
    }
}
