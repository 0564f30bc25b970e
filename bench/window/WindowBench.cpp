// vantor-window-bench: the dictionary window on a dictionary of a million
// words.
//
// 1. Builds Dict.DAT with N words in a fresh directory through the table
//    component the window itself uses (TTabulaTables: taDict, exclusive), the
//    words appended in key order, which is the cheapest order for the index.
// 2. Start: runs itself again as a new process on that directory, as a user
//    starts the program: the time runs from just before the exec, through the
//    loading of the program and Qt, the QApplication, the main window made
//    exactly as main.cpp makes it (TfmMain over TTabulaTables, with the
//    directory as the program's directory), show(), until the word grid and
//    the description editor have both painted with the first word. Once with
//    the table files dropped from the page cache ("cold"), once with them
//    cached ("warm").
// 3. Keystrokes: types prefixes of random words into edSearch one character
//    at a time with QTest key events; each keystroke is timed from the key
//    press until the events it caused (the search, the grid, the editor, the
//    repaints) are processed. Keystrokes typed over the completed rest of a
//    word are not searched by the box; they are counted among all
//    keystrokes and left out of the "searched" figures.
//
// Every searched keystroke is checked: the current word begins with the typed
// text and the grid, the editor and the box show it. A failed check ends the
// run with exit status 1; the times are only printed.

#include "SearchWorkloads.h"
#include "WindowWords.h"

#include "app/Main.h"
#include "app/TabulaTables.h"
#include "widgets/AppEvents.h"
#include "widgets/TableText.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kInputFile = "window-bench.txt";

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Options {
    std::size_t words = 1000000;
    std::size_t prefixes = 1000;
    std::uint64_t seed = 20261222;
    std::string dir;        // keep the dictionary here (default: a temporary directory)
    std::string runDir;     // internal: the window side, in its own process
    std::int64_t since = 0; // steady-clock nanoseconds just before the exec; 0: not known
    bool startOnly = false;
};

constexpr const char *kUsage = "usage: vantor-window-bench [--words N] [--prefixes K] [--seed S] [--dir DIR]\n"
                               "  builds a dictionary of N words, starts the window on it and types K prefixes\n"
                               "  -h, --help  show this text\n";

[[noreturn]] void Usage()
{
    std::fputs(kUsage, stderr);
    std::exit(2);
}

Options Parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        try {
            if (a == "--words")
                o.words = std::stoull(value());
            else if (a == "--prefixes")
                o.prefixes = std::stoull(value());
            else if (a == "--seed")
                o.seed = std::stoull(value());
            else if (a == "--dir")
                o.dir = value();
            else if (a == "--run")
                o.runDir = value();
            else if (a == "--since")
                o.since = std::stoll(value());
            else if (a == "--start-only")
                o.startOnly = true;
            else if (a == "--help" || a == "-h") {
                std::fputs(kUsage, stdout);
                std::exit(0);
            } else
                Usage();
        } catch (const std::logic_error &) {
            Usage();
        }
    }
    if (o.words < 1)
        Usage();
    return o;
}

// ---------------------------------------------------------------- building

void BuildDictionary(const std::string &dir, std::vector<std::string> words, std::uint64_t seed)
{
    std::sort(words.begin(), words.end()); // byte order: the primary index's order
    TTabulaTables tables;
    tables.Open(QString::fromStdString(dir));
    tabula::TTabulaTable &taDict = tables.taDict;
    platform::TField &word = taDict.FieldByName("Word");
    platform::TField &description = taDict.FieldByName("Description");
    taDict.DisableControls();
    for (std::size_t i = 0; i < words.size(); ++i) {
        taDict.Append();
        word.SetAsString(words[i]);
        description.SetAsString(windowbench::MakeDescription(words[i], seed ^ (i * 0x9E3779B97F4A7C15ull)));
        taDict.Post();
    }
    taDict.EnableControls();
    if (taDict.RecordCount() != static_cast<int>(words.size())) {
        std::fprintf(stderr, "window-bench: the table holds %d records, expected %zu\n", taDict.RecordCount(),
                     words.size());
        std::exit(1);
    }
    // Closing (the destructor) writes the exclusive table's caches out.
}

std::uint64_t FileSize(const std::string &path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? static_cast<std::uint64_t>(f.tellg()) : 0;
}

// Drops the table files' pages from the page cache, so that the next start
// reads them from the disk; the program's libraries stay cached, as they
// would be on a desktop.
void EvictFromPageCache(const std::string &dir)
{
    for (const char *name :
         {"Dict.DAT", "Dict.IDX", "Dict.BLB", "DictText.DAT", "DictText.IDX", "DictNear.DAT", "DictNear.IDX"}) {
        const int fd = open((dir + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        fdatasync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Runs the window side in a process of its own, timed from just before the
// exec. Returns its exit status.
int RunWindowProcess(const char *self, const std::string &dir, bool startOnly)
{
    std::fflush(stdout);
    const std::string since = std::to_string(NowNs());
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("window-bench: fork");
        return 1;
    }
    if (pid == 0) {
        const char *args[] = {
            self, "--run", dir.c_str(), "--since", since.c_str(), startOnly ? "--start-only" : nullptr, nullptr};
        execv("/proc/self/exe", const_cast<char *const *>(args));
        std::perror("window-bench: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("window-bench: waitpid");
            return 1;
        }
    }
    if (!WIFEXITED(status)) {
        std::fprintf(stderr, "window-bench: the window side ended abnormally (status %d)\n", status);
        return 1;
    }
    return WEXITSTATUS(status);
}

int RunBuilder(const Options &o, const char *self)
{
    std::unique_ptr<QTemporaryDir> temporary;
    std::string dir = o.dir;
    if (dir.empty()) {
        temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vantor-window-bench-XXXXXX"));
        if (!temporary->isValid()) {
            std::fprintf(stderr, "window-bench: cannot make a temporary directory\n");
            return 1;
        }
        dir = temporary->path().toStdString();
    } else if (!QDir().mkpath(QString::fromStdString(dir))) {
        std::fprintf(stderr, "window-bench: cannot make %s\n", dir.c_str());
        return 1;
    }
    if (dir.back() != '/')
        dir += '/';
    if (QFileInfo::exists(QString::fromStdString(dir + "Dict.DAT"))) {
        std::fprintf(stderr, "window-bench: %s already holds a dictionary\n", dir.c_str());
        return 1;
    }

    Clock::time_point t = Clock::now();
    const std::vector<std::string> words = windowbench::MakeWords(o.words, o.seed);
    std::printf("words: %zu made in %.0f ms\n", words.size(), MsSince(t));

    t = Clock::now();
    BuildDictionary(dir, words, o.seed);
    const double buildMs = MsSince(t);
    std::printf("build: %zu words in %.2f s (%.0f words/s); Dict.DAT %llu bytes, .IDX %llu, .BLB %llu\n", words.size(),
                buildMs / 1000, words.size() / (buildMs / 1000),
                static_cast<unsigned long long>(FileSize(dir + "Dict.DAT")),
                static_cast<unsigned long long>(FileSize(dir + "Dict.IDX")),
                static_cast<unsigned long long>(FileSize(dir + "Dict.BLB")));

    {
        // The window side reads what it checks and types from here, after
        // its start has been timed.
        std::vector<std::string> sorted = words;
        std::nth_element(sorted.begin(), sorted.begin(), sorted.end());
        std::ofstream in(dir + kInputFile, std::ios::binary);
        in << sorted.front() << '\n';
        for (const std::string &p : windowbench::MakePrefixes(words, o.prefixes, o.seed + 1))
            in << p << '\n';
        if (!in) {
            std::fprintf(stderr, "window-bench: cannot write %s%s\n", dir.c_str(), kInputFile);
            return 1;
        }
    }
    if (!windowbench::PrepareSearchWorkloads(dir, words, o.seed, std::max<std::size_t>(o.prefixes / 4, 1)))
        return 1;
    std::fflush(stdout);

    // First with the table files out of the page cache (as after a reboot),
    // then again with them cached; the second run also types the prefixes.
    EvictFromPageCache(dir);
    if (const int rc = RunWindowProcess(self, dir, true))
        return rc;
    if (const int rc = RunWindowProcess(self, dir, false))
        return rc;
    if (!o.dir.empty())
        std::printf("dictionary kept in %s\n", dir.c_str());
    return 0;
}

// ---------------------------------------------------------------- the window

// Notes when each watched widget has painted.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted_.push_back(watched);
        return false;
    }
    bool Painted(QObject *o) const { return std::find(painted_.begin(), painted_.end(), o) != painted_.end(); }

private:
    std::vector<QObject *> painted_;
};

struct Stats {
    std::size_t count = 0;
    double median = 0, p99 = 0, worst = 0;
};

Stats Summarise(std::vector<double> ms)
{
    Stats s;
    s.count = ms.size();
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    // Nearest rank.
    auto rank = [&](double q) {
        std::size_t r = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
        return ms[std::clamp<std::size_t>(r, 1, ms.size()) - 1];
    };
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.worst = ms.back();
    return s;
}

QString CurrentWord(TfmMain &fm) { return platform::FromTableText(fm.taDict.FieldByName("Word").AsString()); }

QString GridWord(TfmMain &fm)
{
    platform::TDBGridModel &model = fm.findChild<platform::TDBGrid *>(QStringLiteral("dgWords"))->Model();
    const int row = model.CurrentRow();
    return row < 0 ? QString() : model.data(model.index(row, 0), Qt::DisplayRole).toString();
}

// What the window shows for the current word, or why it does not.
QString ShownWrong(TfmMain &fm, const QString &expected)
{
    const QString word = CurrentWord(fm);
    if (word != expected)
        return QStringLiteral("current word \"%1\", expected \"%2\"").arg(word, expected);
    if (GridWord(fm) != word)
        return QStringLiteral("grid shows \"%1\" for \"%2\"").arg(GridWord(fm), word);
    if (!fm.findChild<platform::TDBRichEdit *>(QStringLiteral("dreDescription"))->toPlainText().contains(word))
        return QStringLiteral("editor shows \"%1\" for \"%2\"")
            .arg(fm.findChild<platform::TDBRichEdit *>(QStringLiteral("dreDescription"))->toPlainText().left(60), word);
    return {};
}

Qt::Key KeyFor(QChar c)
{
    const QChar upper = c.toUpper();
    if (upper >= QLatin1Char('A') && upper <= QLatin1Char('Z'))
        return Qt::Key(upper.unicode());
    // Qt's key codes for letters outside Latin-1 are their upper-case code points.
    return Qt::Key(upper.unicode());
}

int RunWindow(const Options &o, int argc, char **argv)
{
    platform::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantor Dictionery"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantor Dictionery"));
    const Clock::time_point appReady = Clock::now();

    const QString dir = QString::fromStdString(o.runDir);
    const Clock::time_point created0 = Clock::now();
    auto fm = std::make_unique<TfmMain>(std::make_unique<TTabulaTables>(), dir);
    const double createMs = MsSince(created0);
    PaintWatch watch;
    fm->findChild<platform::TDBGrid *>(QStringLiteral("dgWords"))->viewport()->installEventFilter(&watch);
    fm->findChild<platform::TDBRichEdit *>(QStringLiteral("dreDescription"))->viewport()->installEventFilter(&watch);
    const Clock::time_point show0 = Clock::now();
    fm->show();
    QElapsedTimer deadline;
    deadline.start();
    while (!(watch.Painted(fm->findChild<platform::TDBGrid *>(QStringLiteral("dgWords"))->viewport()) &&
             watch.Painted(fm->findChild<platform::TDBRichEdit *>(QStringLiteral("dreDescription"))->viewport()))) {
        if (deadline.elapsed() > 120000) {
            std::fprintf(stderr, "window-bench: the window did not paint its word list and editor\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const Clock::time_point shown = Clock::now();
    const double showMs = std::chrono::duration<double, std::milli>(shown - show0).count();
    // Without the exec's time stamp (the window side run by hand) the start
    // is counted from the QApplication on.
    auto sinceExec = [&](Clock::time_point t) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() -
                                   o.since) /
               1e6;
    };
    const double toAppMs = o.since ? sinceExec(appReady) : 0;
    const double totalMs =
        o.since ? sinceExec(shown) : std::chrono::duration<double, std::milli>(shown - appReady).count();

    std::ifstream in(o.runDir + kInputFile, std::ios::binary);
    std::string line;
    std::getline(in, line);
    const QString first = platform::FromTableText(line);
    std::vector<std::string> prefixes;
    while (std::getline(in, line))
        if (!line.empty())
            prefixes.push_back(line);
    if (first.isEmpty()) {
        std::fprintf(stderr, "window-bench: no input in %s%s\n", o.runDir.c_str(), kInputFile);
        return 1;
    }
    const QString wrongAtStart = ShownWrong(*fm, first);
    if (!wrongAtStart.isEmpty()) {
        std::fprintf(stderr, "window-bench: at start the %s\n", wrongAtStart.toUtf8().constData());
        return 1;
    }
    std::printf("%s start: %.1f ms from %s to the first word painted in the grid and the editor "
                "(exec and QApplication %.1f ms, TfmMain constructed %.1f ms, show to painted %.1f ms); "
                "%d words\n",
                o.startOnly ? "cold" : "warm", totalMs, o.since ? "exec" : "QApplication", toAppMs, createMs, showMs,
                fm->taDict.RecordCount());
    std::printf("window-bench %s_start_ms=%.1f\n", o.startOnly ? "cold" : "warm", totalMs);
    if (o.startOnly) {
        fm->close();
        return 0;
    }

    fm->activateWindow();
    fm->findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();

    std::vector<double> all, searched;
    std::size_t failures = 0;
    std::string worstPrefix;
    double worstMs = -1;
    for (const std::string &p : prefixes) {
        fm->findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->clear();
        QCoreApplication::processEvents();
        QString typed;
        for (char byte : p) {
            const QString ch = platform::FromTableText(std::string(1, byte));
            typed += ch;
            const bool search = !fm->findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->hasSelectedText();
            const Clock::time_point t0 = Clock::now();
            QTest::sendKeyEvent(QTest::Click, fm->findChild<platform::TLookupEdit *>(QStringLiteral("edSearch")),
                                KeyFor(ch.at(0)), ch, Qt::NoModifier);
            QCoreApplication::processEvents();
            const double ms = MsSince(t0);
            all.push_back(ms);
            if (ms > worstMs) {
                worstMs = ms;
                worstPrefix = p;
            }
            if (!search)
                continue;
            searched.push_back(ms);
            QString wrong;
            const QString word = CurrentWord(*fm);
            if (!word.startsWith(typed, Qt::CaseInsensitive))
                wrong = QStringLiteral("current word \"%1\" does not begin with \"%2\"").arg(word, typed);
            else if (fm->findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->text() != word)
                wrong = QStringLiteral("search box shows \"%1\" for \"%2\"")
                            .arg(fm->findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->text(), word);
            else
                wrong = ShownWrong(*fm, word);
            if (!wrong.isEmpty() && failures++ < 10)
                std::fprintf(stderr, "window-bench: typing \"%s\": %s\n", typed.toUtf8().constData(),
                             wrong.toUtf8().constData());
        }
    }

    const Stats a = Summarise(all), s = Summarise(searched);
    std::printf("keystrokes: %zu prefixes, %zu keystrokes: median %.3f ms, p99 %.3f ms, worst %.3f ms "
                "(a key of \"%s\")\n",
                prefixes.size(), a.count, a.median, a.p99, a.worst,
                platform::FromTableText(worstPrefix).toUtf8().constData());
    std::printf("searched keystrokes: %zu: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", s.count, s.median, s.p99,
                s.worst);
    std::printf("target: every keystroke under 16 ms: %s (%zu over)\n", a.worst < 16 ? "met" : "missed",
                static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](double v) { return v >= 16; })));
    std::printf("window-bench words=%d keystrokes=%zu median_ms=%.3f p99_ms=%.3f worst_ms=%.3f "
                "searched=%zu searched_median_ms=%.3f searched_p99_ms=%.3f failures=%zu\n",
                fm->taDict.RecordCount(), a.count, a.median, a.p99, a.worst, s.count, s.median, s.p99, failures);
    failures += windowbench::RunSearchWorkloads(*fm, o.runDir);
    std::fflush(stdout);

    fm->close();
    fm.reset();
    if (failures) {
        std::fprintf(stderr, "window-bench: %zu keystrokes did not show the word they should\n", failures);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = Parse(argc, argv);
    if (!o.runDir.empty())
        return RunWindow(o, argc, argv);
    return RunBuilder(o, argv[0]);
}
