/*
 * Makes search queries from a generated dictionary, then replays them key by key in the running
 * main window, timing the keys and checking the answers. The two halves run in different processes
 * and meet only in a tab-separated text file beside the dictionary, so PrepareSearchWorkloads has
 * to finish on a directory before RunSearchWorkloads reads it. The first half recomputes the
 * descriptions from the seed and the sorted position instead of reading them back from the table;
 * its sort and seed formula must therefore stay equal to BuildDictionary's.
 */
#include "SearchWorkloads.h"

#include "WindowWords.h"

#include "app/DescriptionIndex.h"
#include "app/DescriptionSearch.h"
#include "app/Main.h"
#include "app/SearchSuggestions.h"
#include "app/TabulaTables.h"
#include "widgets/LookupEdit.h"
#include "widgets/TableText.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace windowbench {

namespace {

using Clock = std::chrono::steady_clock;

// Joined to the directory without a separator, so the directory passed to both functions must end
// in a slash, as RunBuilder ensures.
constexpr const char *kSearchInput = "window-bench-search.txt";

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The SplitMix64 step: neighbouring inputs such as seed + 1 and seed + 2 give unrelated results,
// and the same input gives the same result on every run. The unsigned arithmetic wraps by design.
std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct TStats {
    std::size_t count = 0;
    double median = 0, p99 = 0, worst = 0;
};

// Takes the samples by value because it sorts them. No samples give all zeros.
TStats Summarise(std::vector<double> ms)
{
    TStats s;
    s.count = ms.size();
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    auto rank = [&](double q) {
        std::size_t r = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
        // Nearest rank, counted from 1: of 10 samples the median is rank 5, index 4, and p99 is
        // ceil(9.9) = 10, index 9. The clamp keeps the index inside the vector.
        return ms[std::clamp<std::size_t>(r, 1, ms.size()) - 1];
    };
    s.median = rank(0.5);
    s.p99 = rank(0.99);
    s.worst = ms.back();
    return s;
}

// Processes the events the key caused before returning, so a caller's clock around this call
// covers the search and the repaint as well. ch must not be empty.
void TypeKey(QWidget *target, const QString &ch)
{
    QTest::sendKeyEvent(QTest::Click, target, Qt::Key(ch.at(0).toUpper().unicode()), ch, Qt::NoModifier);
    QCoreApplication::processEvents();
}

// One letter of the word's alphabet, as windows-1251 (the same letters
// MakeWords uses).
char LetterLike(unsigned char c, std::uint64_t r)
{
    // Bytes outside the ASCII letters count as Cyrillic; 0xE0 to 0xFF are the 32 lower-case
    // letters from а to я. The result is lower case whatever the case of c.
    const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return latin ? static_cast<char>('a' + r % 26) : static_cast<char>(0xE0 + r % 32);
}

} // namespace

bool PrepareSearchWorkloads(const std::string &dir, const std::vector<std::string> &unsorted, std::uint64_t seed,
                            std::size_t queries)
{
    std::vector<std::string> words = unsorted;
    std::sort(words.begin(), words.end()); // the order BuildDictionary gave each its description

    // Reading the descriptions' rich text needs the GUI classes.
    std::unique_ptr<QGuiApplication> app;
    // The builder process has no Qt application yet. The platform must be set before the
    // application is constructed, and argc and argv are static because Qt keeps referring to them.
    // The variable stays in the environment, so the window processes started later by execv
    // inherit it.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vantor-window-bench";
        static char *argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    Clock::time_point t = Clock::now();
    {
        // The index is declared after the tables it works on and so is destroyed before them. The
        // time printed below includes closing both.
        TTabulaTables tables;
        tables.Open(QString::fromStdString(dir));
        TDescriptionIndex index(tables.dbMain, tables.taDict);
        index.Open(nullptr);
        if (!index.Current()) {
            std::fprintf(stderr, "window-bench: the search indexes were not built\n");
            return false;
        }
    }
    std::printf("search indexes: built for %zu words in %.2f s\n", words.size(), MsSince(t) / 1000);

    std::ofstream out(dir + kSearchInput, std::ios::binary);
    for (std::size_t q = 0; q < queries && !words.empty(); ++q) {
        // One random number drives the whole query: its low bits pick the word, the bits from 8
        // and from 16 pick the two gloss words, and bit 24 the number of misspellings.
        const std::uint64_t r = Mix(seed + q);
        const std::size_t i = r % words.size();
        // The descriptions hold the word and a gloss of two to five words.
        const std::string rtf = MakeDescription(words[i], seed ^ (i * 0x9E3779B97F4A7C15ull));
        const QString plain = DescriptionPlainText(rtf);
        std::vector<std::u16string> gloss;
        for (const QString &w :
             plain.split(QRegularExpression(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption),
                         Qt::SkipEmptyParts))
            gloss.emplace_back(reinterpret_cast<const char16_t *>(w.utf16()), size_t(w.size()));
        // Entry 0 is the word itself, so two gloss words need at least three entries.
        if (gloss.size() < 3)
            continue;
        // Skips entry 0: with 5 entries the remainder is 0 to 3 and the index 1 to 4. Both picks
        // may fall on the same word.
        const std::u16string &a = gloss[1 + (r >> 8) % (gloss.size() - 1)];
        const std::u16string &b = gloss[1 + (r >> 16) % (gloss.size() - 1)];
        // The second word is cut to half its length but at least two letters: 9 letters leave 4, 3
        // leave 2.
        const std::u16string text = a + u" " + b.substr(0, std::max<size_t>(2, b.size() / 2));
        // The misspelling: one or two letters changed, deleted or doubled.
        std::string typo = words[i];
        // Edits work on single bytes, which are whole letters in windows-1251. The position starts
        // at 1, so the first letter keeps its place, and a word shortened to two letters gets no
        // further edit.
        for (int e = 0, edits = 1 + int((r >> 24) & 1); e < edits && typo.size() > 2; ++e) {
            const std::uint64_t re = Mix(r + e);
            const size_t at = 1 + re % (typo.size() - 1);
            switch ((re >> 32) % 3) {
            case 0:
                typo[at] = LetterLike(static_cast<unsigned char>(typo[at]), re >> 40);
                break;
            case 1:
                typo.erase(at, 1);
                break;
            default:
                typo.insert(at, 1, typo[at]);
            }
        }
        out << words[i] << '\t' << platform::ToTableText(QString::fromStdU16String(text)) << '\t' << typo << '\n';
    }
    return bool(out);
}

std::size_t RunSearchWorkloads(TfmMain &fm, const std::string &dir)
{
    std::ifstream in(dir + kSearchInput, std::ios::binary);
    struct TQuery {
        QString word, text, typo;
    };
    std::vector<TQuery> queries;
    std::string line;
    while (std::getline(in, line)) {
        // Without a first tab, tab1 + 1 wraps to 0 and the second search finds nothing either, so
        // a line with fewer than two tabs is skipped.
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        queries.push_back({platform::FromTableText(line.substr(0, tab1)),
                           platform::FromTableText(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                           platform::FromTableText(line.substr(tab2 + 1))});
    }
    TDescriptionSearch &panel = *fm.findChild<TDescriptionSearch *>(QStringLiteral("paTextSearch"));
    if (!panel.Index() || !panel.Suggestions()) {
        std::fprintf(stderr, "window-bench: the window has no search indexes\n");
        // Without indexes no query can be checked, so all of them count as failed.
        return queries.size();
    }
    // Shared by both workloads. The increment stands last in each condition, so it counts only
    // real misses, and just the first ten of the whole run are printed.
    std::size_t failures = 0;

    panel.acTextSearch->trigger();
    QCoreApplication::processEvents();
    std::vector<double> textKeys;
    for (const TQuery &q : queries) {
        // Clearing is processed before the clock starts, so its cost does not fall on the first
        // key.
        panel.edTextSearch->clear();
        QCoreApplication::processEvents();
        for (QChar c : q.text) {
            const Clock::time_point t0 = Clock::now();
            TypeKey(panel.edTextSearch, QString(c));
            textKeys.push_back(MsSince(t0));
        }
        bool listed = false;
        for (int k = 0; k < panel.lbTextResults->count() && !listed; ++k)
            listed = panel.lbTextResults->item(k)->text() == q.word;
        // A query can match more words than the list shows.
        if (!listed && panel.lbTextResults->count() < TDescriptionSearch::kMaxResults && failures++ < 10)
            std::fprintf(stderr, "window-bench: \"%s\" does not list \"%s\"\n", q.text.toUtf8().constData(),
                         q.word.toUtf8().constData());
    }
    panel.hide();

    std::vector<double> suggestKeys;
    TSearchSuggestions &suggestions = *panel.Suggestions();
    fm.findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->setFocus(Qt::OtherFocusReason);
    std::size_t offered = 0;
    for (const TQuery &q : queries) {
        fm.findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->clear();
        QCoreApplication::processEvents();
        for (QChar c : q.typo) {
            const Clock::time_point t0 = Clock::now();
            TypeKey(fm.findChild<platform::TLookupEdit *>(QStringLiteral("edSearch")), QString(c));
            // Read before Shown() is asked, which keeps the check out of the time.
            const double ms = MsSince(t0);
            if (suggestions.Shown())
                suggestKeys.push_back(ms);
        }
        // Judged after the last key only; a misspelling that ends without a list is neither
        // offered nor failed.
        if (suggestions.Shown()) {
            ++offered;
            // A word of the dictionary may begin with the typo, or lie nearer.
            if (!suggestions.Offered().contains(q.word, Qt::CaseInsensitive) &&
                suggestions.Offered().size() < TSearchSuggestions::kMaxSuggestions && failures++ < 10)
                std::fprintf(stderr, "window-bench: \"%s\" does not offer \"%s\"\n", q.typo.toUtf8().constData(),
                             q.word.toUtf8().constData());
        }
    }
    fm.findChild<platform::TLookupEdit *>(QStringLiteral("edSearch"))->clear();

    const TStats t = Summarise(textKeys), s = Summarise(suggestKeys);
    std::printf("description search: %zu queries, %zu keystrokes: median %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                queries.size(), t.count, t.median, t.p99, t.worst);
    std::printf("suggestions: %zu misspelt words, %zu offered, %zu keystrokes with the list: median %.3f ms, "
                "p99 %.3f ms, worst %.3f ms\n",
                queries.size(), offered, s.count, s.median, s.p99, s.worst);
    std::printf("target: description search and suggestion keystrokes under 50 ms at p99: %s\n",
                t.p99 < 50 && s.p99 < 50 ? "met" : "missed");
    std::printf("window-bench text_p99_ms=%.3f suggest_p99_ms=%.3f search_failures=%zu\n", t.p99, s.p99, failures);
    return failures;
}

} // namespace windowbench
