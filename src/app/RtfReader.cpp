/*
 * Turns the bytes of a description into the blocks, formats and lists of a QTextDocument.
 * TRtfReader::Read clears the document and gives bytes that start as RTF to ParseRtf, others to
 * ParsePlainText. ParseRtf walks the bytes once: braces push and pop a group state, control words
 * change the top state or fill the font, colour and list tables, and text gathers as bytes, then
 * as runs. EndParagraph writes the runs as one block and AttachList puts it in a list. Pending
 * bytes must be flushed before the state changes, because a run takes the properties in force at
 * the flush.
 */
#include "app/RtfReader.h"

#include "app/RtfCodePage.h"

#include <QColor>
#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextListFormat>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Control words longer than this are no word we know; the rest of the letters
// is consumed but not kept.
constexpr int kMaxWordLength = 32;
// Parameters saturate here instead of overflowing.
constexpr std::int64_t kMaxParam = 0x7fffffff;
constexpr int kMaxUc = 16;
// Each item added to a QTextList renumbers all the list's items, so one long
// list costs the square of its length; past this many items a list goes on as
// a new list of the same style, which looks the same for bullets.
constexpr int kMaxListItems = 512;

// How the words and text of the current group are read. A nested group inherits it, so what lies
// inside a skipped group is skipped too.
enum class TDestination : std::uint8_t { Body, Skip, FontTable, ColorTable, ListTable, ListOverrideTable, Pn };

// The control words stay grouped by what they do.
// clang-format off
enum class TKeyword : std::uint8_t {
    // header and tables
    Ansi, Mac, Pc, Pca, AnsiCpg, Deff, FontTbl, ColorTbl, F, FCharset, Cpg, Red, Green, Blue,
    ListTable, List, ListId, ListLevel, LevelNfc, ListOverrideTable, ListOverride,
    // characters
    Fs, B, I, Ul, UlNone, Cf, Plain, V, Uc, U,
    // paragraphs
    Par, Pard, Ql, Qc, Qr, Qj, Ls, Ilvl, Line, Tab, Cell,
    // old-style numbering
    Pn, PnLvlBlt, PnLvlBody, PnLvlCont, PnLvl, PnDec, PnUcLtr, PnLcLtr, PnUcRm, PnLcRm,
    // special characters
    EmDash, EnDash, EmSpace, EnSpace, QmSpace, Bullet, LQuote, RQuote, LDblQuote, RDblQuote,
    Bin, SkipDest, FldRslt,
};
// clang-format on

const std::unordered_map<std::string_view, TKeyword> &Keywords()
{
    // Built once, on the first call. The keys are views into string literals, which live as long
    // as the program; a key taken from a temporary string would dangle. Lookups need no copy of
    // the word.
    static const std::unordered_map<std::string_view, TKeyword> words = [] {
        std::unordered_map<std::string_view, TKeyword> w = {
            {"ansi", TKeyword::Ansi},
            {"mac", TKeyword::Mac},
            {"pc", TKeyword::Pc},
            {"pca", TKeyword::Pca},
            {"ansicpg", TKeyword::AnsiCpg},
            {"deff", TKeyword::Deff},
            {"fonttbl", TKeyword::FontTbl},
            {"colortbl", TKeyword::ColorTbl},
            {"f", TKeyword::F},
            {"fcharset", TKeyword::FCharset},
            {"cpg", TKeyword::Cpg},
            {"red", TKeyword::Red},
            {"green", TKeyword::Green},
            {"blue", TKeyword::Blue},
            {"listtable", TKeyword::ListTable},
            {"list", TKeyword::List},
            {"listid", TKeyword::ListId},
            {"listlevel", TKeyword::ListLevel},
            {"levelnfc", TKeyword::LevelNfc},
            {"levelnfcn", TKeyword::LevelNfc},
            {"listoverridetable", TKeyword::ListOverrideTable},
            {"listoverride", TKeyword::ListOverride},
            {"fs", TKeyword::Fs},
            {"b", TKeyword::B},
            {"i", TKeyword::I},
            {"ul", TKeyword::Ul},
            {"ulnone", TKeyword::UlNone},
            {"cf", TKeyword::Cf},
            {"plain", TKeyword::Plain},
            {"v", TKeyword::V},
            {"uc", TKeyword::Uc},
            {"u", TKeyword::U},
            {"par", TKeyword::Par},
            {"sect", TKeyword::Par},
            {"page", TKeyword::Par},
            {"row", TKeyword::Par},
            {"pard", TKeyword::Pard},
            {"ql", TKeyword::Ql},
            {"qc", TKeyword::Qc},
            {"qr", TKeyword::Qr},
            {"qj", TKeyword::Qj},
            {"qd", TKeyword::Qj},
            {"ls", TKeyword::Ls},
            {"ilvl", TKeyword::Ilvl},
            {"line", TKeyword::Line},
            {"lbr", TKeyword::Line},
            {"tab", TKeyword::Tab},
            {"cell", TKeyword::Cell},
            {"nestcell", TKeyword::Cell},
            {"pn", TKeyword::Pn},
            {"pnlvlblt", TKeyword::PnLvlBlt},
            {"pnlvlbody", TKeyword::PnLvlBody},
            {"pnlvlcont", TKeyword::PnLvlCont},
            {"pnlvl", TKeyword::PnLvl},
            {"pndec", TKeyword::PnDec},
            {"pnucltr", TKeyword::PnUcLtr},
            {"pnlcltr", TKeyword::PnLcLtr},
            {"pnucrm", TKeyword::PnUcRm},
            {"pnlcrm", TKeyword::PnLcRm},
            {"emdash", TKeyword::EmDash},
            {"endash", TKeyword::EnDash},
            {"emspace", TKeyword::EmSpace},
            {"enspace", TKeyword::EnSpace},
            {"qmspace", TKeyword::QmSpace},
            {"bullet", TKeyword::Bullet},
            {"lquote", TKeyword::LQuote},
            {"rquote", TKeyword::RQuote},
            {"ldblquote", TKeyword::LDblQuote},
            {"rdblquote", TKeyword::RDblQuote},
            {"bin", TKeyword::Bin},
            {"fldrslt", TKeyword::FldRslt},
        };
        // Every underline kind shows as underline.
        for (std::string_view ul :
             {"uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd", "ulthdash",
              "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw", "ulwave"})
            w.emplace(ul, TKeyword::Ul);
        // Destinations that hold no text of the description, whether or not the
        // writer marked them ignorable.
        for (std::string_view d : {"info",      "stylesheet",   "pict",
                                   "object",    "objdata",      "header",
                                   "headerl",   "headerr",      "headerf",
                                   "footer",    "footerl",      "footerr",
                                   "footerf",   "footnote",     "annotation",
                                   "atnid",     "atnauthor",    "atndate",
                                   "atnref",    "fldinst",      "pntext",
                                   "listtext",  "pntxta",       "pntxtb",
                                   "pnseclvl",  "xe",           "tc",
                                   "txe",       "bkmkstart",    "bkmkend",
                                   "template",  "comment",      "revtbl",
                                   "rsidtbl",   "generator",    "filetbl",
                                   "pgdsctbl",  "themedata",    "colorschememapping",
                                   "datastore", "latentstyles", "xmlnstbl",
                                   "userprops", "docvar",       "ftnsep",
                                   "ftnsepc",   "ftncn",        "aftnsep",
                                   "aftnsepc",  "aftncn",       "shp",
                                   "shpinst",   "nonshppict",   "upr",
                                   "listname",  "leveltext",    "levelnumbers",
                                   "falt",      "panose",       "fontemb",
                                   "fontfile",  "author",       "title",
                                   "subject",   "keywords",     "operator",
                                   "company",   "doccomm",      "creatim",
                                   "revtim",    "printim",      "buptim",
                                   "mmathPr"})
            w.emplace(d, TKeyword::SkipDest);
        return w;
    }();
    return words;
}

// Character properties as plain numbers; FormatOf builds the Qt format from them. The defaulted
// comparison decides whether text joins the last run and whether a cached format fits, so a new
// field takes part by itself.
struct TCharProps {
    int Font = -1; // -1: the document's default font (\deff)
    // Counted in half points, as \fs is: 24 is 12 points.
    int HalfPoints = 24;
    int Color = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Hidden = false;
    bool operator==(const TCharProps &) const = default;
};

enum class TPnKind : std::uint8_t { None, Bullet, Numbered };

// Paragraph properties. They are applied when the paragraph ends, so the values in force at \par
// count, not those at its first letter. \pard puts them back to these defaults.
struct TParaProps {
    Qt::Alignment Align = Qt::AlignLeft;
    TPnKind Pn = TPnKind::None;
    QTextListFormat::Style PnStyle = QTextListFormat::ListDecimal;
    int PnLevel = 0;
    // 0 is no list; a positive number is looked up in overrides_.
    int Ls = 0;
    int Ilvl = 0;
};

// One entry per open group. OpenGroup copies the parent's entry and CloseGroup drops it, which is
// how a change made inside braces ends at the closing brace.
struct TGroupState {
    TDestination Dest = TDestination::Body;
    bool Ignorable = false; // \* seen: an unknown destination word skips the group
    bool Fresh = true;      // no control word yet: a destination word may follow
    int Uc = 1;
    int PnOwner = -1; // for TDestination::Pn: the stack entry whose paragraph the \pn group describes
    TCharProps Chr;
    TParaProps Para;
};

struct TFontEntry {
    QString Name;
    int CodePage = -1;
};

// Set stays false for an entry that named no component; text of that colour gets no colour of its
// own.
struct TColorEntry {
    bool Set = false;
    QRgb Rgb = 0;
};

struct TListDef {
    std::vector<int> LevelNfc; // by level: 0 decimal .. 23 bullet, 255 none
};

struct TRun {
    TCharProps Props;
    QString Text;
};

// The last list made at one indent. Style and Source must both match for the next paragraph to
// join it; Items counts towards kMaxListItems.
struct TOpenList {
    QTextList *List = nullptr;
    QTextListFormat::Style Style = QTextListFormat::ListDisc;
    int Source = 0;
    int Items = 0;
};

class TRtfParser {
public:
    TRtfParser(const QByteArray &data, QTextDocument &doc, const TRtfReader::TLimits &limits)
        : data_(data), limits_(limits), cursor_(&doc)
    {
        // Outside an edit block every insert lays the paragraph out again to keep
        // the cursor's x, which makes a long paragraph cost the square of its runs.
        cursor_.beginEditBlock();
    }
    // Pairs the constructor's beginEditBlock on whatever path the parse ends. A copy would end the
    // block twice, so copying is off.
    ~TRtfParser() { cursor_.endEditBlock(); }
    TRtfParser(const TRtfParser &) = delete;
    TRtfParser &operator=(const TRtfParser &) = delete;

    bool ParseRtf();
    void ParsePlainText();

private:
    // tokens
    void OpenGroup();
    void CloseGroup();
    void ParseControl();
    void Word(std::string_view word, bool hasParam, int param);
    void Symbol(char c);
    void TextByte(char c);
    void SkipBinary(int count);

    // tables
    void FontTableWord(TKeyword kw, int param);
    void CommitFont();
    void FlushFontName();
    void CommitColor();

    // body
    void BodyWord(TKeyword kw, bool hasParam, int param);
    void PnWord(TKeyword kw, int param);
    void FlushBytes();
    void AppendUnit(char16_t unit);
    void AppendChar(char16_t c);
    void PutUnits(const char16_t *units, int count);
    void EndParagraph(const TParaProps &para);
    void AttachList(const TParaProps &para);
    QTextCharFormat FormatOf(const TCharProps &props);
    int CurrentCodePage() const;
    const TFontEntry *FindFont(int number) const;
    bool TableFull(std::size_t size) const { return size >= static_cast<std::size_t>(limits_.MaxTableEntries); }
    void Stop()
    {
        // Sets flags only: the caller still runs to its end, the parse loops then leave, and
        // AppendChar takes no more text.
        complete_ = false;
        stop_ = true;
    }

    TGroupState &Top() { return stack_.back(); }
    bool Skipping() const { return overflow_ > 0 || stack_.back().Dest == TDestination::Skip; }

    // Held by reference, as are the limits, so both must outlive the parser.
    const QByteArray &data_;
    const TRtfReader::TLimits &limits_;
    qsizetype pos_ = 0;
    bool stop_ = false;
    // Set when the document's own brace closes; what follows it is not read. stop_ is the early
    // end at a limit.
    bool done_ = false;
    // Turns false, and stays so, when the text is cut off, a group, text or paragraph limit is met
    // or a \'xx is broken; it is ParseRtf's result.
    bool complete_ = true;

    // The first entry lies below the document's own group and is never popped, so Top() has
    // something to return even after the last brace.
    std::vector<TGroupState> stack_{TGroupState{}};
    int overflow_ = 0; // groups opened past maxDepth and not yet closed
    qsizetype groups_ = 0;
    int fallbackSkip_ = 0;

    int ansiCodePage_ = 1252;
    int defaultFont_ = 0;
    std::unordered_map<int, TFontEntry> fonts_;
    std::vector<TColorEntry> colors_;
    std::vector<TListDef> lists_;
    std::unordered_map<int, std::size_t> listById_; // \listid -> lists_
    std::unordered_map<int, int> overrides_;        // \lsN -> \listid

    // font table entry being read
    bool fontOpen_ = false;
    int fontNumber_ = 0;
    TFontEntry font_;
    // The name's raw bytes wait here to be decoded together, so that double-byte characters stay
    // whole and the font's own code page is known by then.
    QByteArray fontBytes_;
    // colour table entry being read
    TColorEntry color_;
    // list override being read
    std::optional<int> overrideListId_;
    std::optional<int> overrideLs_;

    TRtfCodePages codePages_;
    // Body bytes not decoded yet; pendingCodePage_ is the code page they came under. Decoding byte
    // by byte would break double-byte characters.
    QByteArray pendingBytes_;
    int pendingCodePage_ = 0;
    // First half of a surrogate pair waiting for the second; 0 is none.
    char16_t pendingHigh_ = 0;

    std::vector<TRun> runs_;
    qsizetype chars_ = 0;
    qsizetype blocks_ = 0;
    QTextCursor cursor_;
    std::vector<std::pair<TCharProps, QTextCharFormat>> formats_;
    std::map<int, TOpenList> openLists_; // by indent, while consecutive paragraphs are list items
};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Maps a \levelnfc number to a Qt list style. Numbers without a case here, 5 for example, show as
// decimal.
QTextListFormat::Style StyleOfNfc(int nfc)
{
    switch (nfc) {
    case 1:
        return QTextListFormat::ListUpperRoman;
    case 2:
        return QTextListFormat::ListLowerRoman;
    case 3:
        return QTextListFormat::ListUpperAlpha;
    case 4:
        return QTextListFormat::ListLowerAlpha;
    case 23:
        return QTextListFormat::ListDisc;
    default:
        return QTextListFormat::ListDecimal;
    }
}

// Where the RTF starts, or -1 when the bytes are no RTF. Leading white space
// is tolerated; anything else before "{\rtf" is not.
qsizetype RtfStart(const QByteArray &data)
{
    qsizetype start = 0;
    while (start < data.size() &&
           (data[start] == ' ' || data[start] == '\r' || data[start] == '\n' || data[start] == '\t'))
        ++start;
    return QByteArrayView(data).sliced(start).startsWith("{\\rtf") ? start : -1;
}

// True only when the document's closing brace was reached and nothing set complete_ to false.
// After a limit or a cut the paragraphs read so far stay in the document, so false does not mean
// empty.
bool TRtfParser::ParseRtf()
{
    pos_ = RtfStart(data_);
    if (pos_ < 0)
        return false;
    while (pos_ < data_.size() && !stop_ && !done_) {
        const char c = data_[pos_];
        switch (c) {
        case '{':
            ++pos_;
            OpenGroup();
            break;
        case '}':
            ++pos_;
            CloseGroup();
            break;
        case '\\':
            ParseControl();
            break;
        // A bare line break in the source is only layout; a paragraph comes from \par and its kin,
        // or from a break escaped by a backslash.
        case '\r':
        case '\n':
            ++pos_;
            break;
        default:
            ++pos_;
            TextByte(c);
            break;
        }
    }
    if (!done_)
        complete_ = false; // cut off before the closing brace
    FlushBytes();
    // The last paragraph mark of a rich-edit control or word processor is
    // written as a final \par; only text after it makes another paragraph.
    if (!runs_.empty() || pendingHigh_)
        EndParagraph(Top().Para);
    return complete_;
}

// Bytes that are no RTF are read as windows-1251. CR LF, a lone CR and a lone LF each end a
// paragraph, so a, CR LF, b gives two: the first at the break, the second after the loop.
void TRtfParser::ParsePlainText()
{
    const QString text = codePages_.Decode(1251, data_);
    TParaProps para;
    for (qsizetype i = 0; i < text.size() && !stop_; ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            EndParagraph(para);
        } else if (c == u'\n') {
            EndParagraph(para);
        } else {
            AppendChar(c.unicode());
        }
    }
    if (!runs_.empty())
        EndParagraph(para);
}

void TRtfParser::OpenGroup()
{
    FlushBytes();
    fallbackSkip_ = 0;
    if (++groups_ > limits_.MaxGroups) {
        Stop();
        return;
    }
    Top().Ignorable = false;
    // The base entry counts in size(), so with a MaxDepth of 3 three groups are stored and the
    // fourth overflows. Overflowed groups are only counted, which keeps the braces matched while
    // their text is skipped.
    if (overflow_ > 0 || static_cast<int>(stack_.size()) > limits_.MaxDepth) {
        ++overflow_;
        complete_ = false;
        return;
    }
    TGroupState next = Top();
    next.Ignorable = false;
    next.Fresh = true;
    stack_.push_back(next);
}

void TRtfParser::CloseGroup()
{
    FlushBytes();
    fallbackSkip_ = 0;
    if (overflow_ > 0) {
        --overflow_;
        return;
    }
    if (Top().Dest == TDestination::FontTable) {
        FlushFontName();
        // A font entry without its ';' still counts once its group closes.
        if (fontOpen_ && !font_.Name.isEmpty())
            CommitFont();
    }
    stack_.pop_back();
    if (stack_.size() == 1)
        done_ = true; // the document's own group has closed
}

// pos_ is on the backslash. Three forms can follow it: a word with an optional number, \'xx as one
// byte, or a single symbol character.
void TRtfParser::ParseControl()
{
    ++pos_; // the backslash
    if (pos_ >= data_.size()) {
        complete_ = false;
        return;
    }
    const char c = data_[pos_];
    if (IsLetter(c)) {
        char word[kMaxWordLength];
        int length = 0;
        while (pos_ < data_.size() && IsLetter(data_[pos_])) {
            if (length < kMaxWordLength)
                word[length] = data_[pos_];
            ++length;
            ++pos_;
        }
        bool hasParam = false;
        bool negative = false;
        std::int64_t value = 0;
        // The minus belongs to the number only if a digit follows; otherwise it stays in the text.
        if (pos_ + 1 < data_.size() && data_[pos_] == '-' && IsDigit(data_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        while (pos_ < data_.size() && IsDigit(data_[pos_])) {
            hasParam = true;
            value = std::min<std::int64_t>(value * 10 + (data_[pos_] - '0'), kMaxParam);
            ++pos_;
        }
        // One space ends the word and is not text; of two spaces after \b0 the second is kept.
        if (pos_ < data_.size() && data_[pos_] == ' ')
            ++pos_;
        const int param = static_cast<int>(negative ? -value : value);
        // An over-long word matches nothing; it is still one token for \uc.
        Word(length <= kMaxWordLength ? std::string_view(word, length) : std::string_view(), hasParam, param);
        return;
    }
    ++pos_;
    if (c == '\'') {
        if (pos_ + 1 < data_.size() && IsHex(data_[pos_]) && IsHex(data_[pos_ + 1])) {
            // For \'e0 this is 14 * 16 + 0 = 224, the one byte 0xE0. It joins the same run as
            // plain bytes, so a double-byte character may come half escaped and half plain.
            const char byte = static_cast<char>(HexValue(data_[pos_]) * 16 + HexValue(data_[pos_ + 1]));
            pos_ += 2;
            TextByte(byte);
        } else {
            // A broken escape: its one hex digit, if any, is no text either.
            if (pos_ < data_.size() && IsHex(data_[pos_]))
                ++pos_;
            complete_ = false;
        }
        return;
    }
    Symbol(c);
}

// Holds the count between 0 and the bytes left, so pos_ never passes the end.
void TRtfParser::SkipBinary(int count) { pos_ += std::min<qsizetype>(std::max(count, 0), data_.size() - pos_); }

void TRtfParser::Word(std::string_view word, bool hasParam, int param)
{
    // Before the word acts: the bytes read so far must get the properties in force until now. In
    // "ab\b cd" this flush keeps ab out of the bold.
    FlushBytes();
    TGroupState &top = Top();
    // Both marks hold for this one word, so they are taken and cleared before an early return can
    // leave them set.
    const bool fresh = top.Fresh;
    top.Fresh = false;
    const bool ignorable = top.Ignorable;
    top.Ignorable = false;

    const auto &words = Keywords();
    const auto it = words.find(word);
    const TKeyword *kw = it == words.end() ? nullptr : &it->second;
    // \bin data is raw bytes, whatever group it sits in.
    if (kw && *kw == TKeyword::Bin) {
        if (hasParam)
            SkipBinary(param);
        return;
    }
    if (Skipping())
        return;
    // A control word can stand for a fallback character too; it then has no effect of its own.
    if (fallbackSkip_ > 0) {
        --fallbackSkip_;
        return;
    }

    // Destinations open a group; inside the document's own group only.
    const bool nested = stack_.size() >= 3;
    // The base entry and the document's group make a stack of 2, so these words count from size 3
    // on and cannot turn the document's own group into a table or skip it.
    if (fresh && nested && kw) {
        switch (*kw) {
        case TKeyword::SkipDest:
            top.Dest = TDestination::Skip;
            return;
        case TKeyword::FontTbl:
            top.Dest = TDestination::FontTable;
            fontOpen_ = false;
            return;
        case TKeyword::ColorTbl:
            top.Dest = TDestination::ColorTable;
            color_ = {};
            return;
        case TKeyword::ListTable:
            top.Dest = TDestination::ListTable;
            return;
        case TKeyword::ListOverrideTable:
            top.Dest = TDestination::ListOverrideTable;
            return;
        case TKeyword::Pn:
            if (top.Dest == TDestination::Body) {
                top.Dest = TDestination::Pn;
                // The settings inside the \pn group describe the paragraph around it. With a stack
                // of 3 the \pn group is entry 2 and its owner entry 1; groups nested in it copy
                // that number.
                top.PnOwner = static_cast<int>(stack_.size()) - 2;
            }
            return;
        // The field's result is read as ordinary text of its group, while its instruction,
        // \fldinst, is a skipped destination.
        case TKeyword::FldRslt:
            return;
        default:
            break;
        }
    }
    // After \* a word that the switch above did not take, whether unknown or simply no
    // destination, skips its whole group.
    if (ignorable && fresh) {
        top.Dest = TDestination::Skip;
        return;
    }
    if (!kw)
        return;

    switch (top.Dest) {
    case TDestination::FontTable:
        FontTableWord(*kw, param);
        return;
    case TDestination::ColorTable:
        switch (*kw) {
        case TKeyword::Red:
            // A component replaces only its own part of the colour, so their order is free and one
            // left out stays 0.
            color_.Rgb = qRgb(std::clamp(param, 0, 255), qGreen(color_.Rgb), qBlue(color_.Rgb));
            break;
        case TKeyword::Green:
            color_.Rgb = qRgb(qRed(color_.Rgb), std::clamp(param, 0, 255), qBlue(color_.Rgb));
            break;
        case TKeyword::Blue:
            color_.Rgb = qRgb(qRed(color_.Rgb), qGreen(color_.Rgb), std::clamp(param, 0, 255));
            break;
        default:
            return;
        }
        color_.Set = true;
        return;
    case TDestination::ListTable:
        switch (*kw) {
        case TKeyword::List:
            if (!TableFull(lists_.size()))
                lists_.emplace_back();
            break;
        case TKeyword::ListId:
            // RTF puts the id after the list's levels, so it names the list added last. A known id
            // may be set again even when the table is full.
            if (!lists_.empty() && (listById_.count(param) || !TableFull(listById_.size())))
                listById_[param] = lists_.size() - 1;
            break;
        case TKeyword::ListLevel:
            if (!lists_.empty() && lists_.back().LevelNfc.size() < 9)
                lists_.back().LevelNfc.push_back(0);
            break;
        case TKeyword::LevelNfc:
            if (!lists_.empty() && !lists_.back().LevelNfc.empty())
                lists_.back().LevelNfc.back() = param;
            break;
        default:
            break;
        }
        return;
    case TDestination::ListOverrideTable:
        switch (*kw) {
        case TKeyword::ListOverride:
            overrideListId_.reset();
            overrideLs_.reset();
            return;
        case TKeyword::ListId:
            overrideListId_ = param;
            break;
        case TKeyword::Ls:
            overrideLs_ = param;
            break;
        default:
            return;
        }
        // The link is stored once both halves are known, in whichever order they came.
        if (overrideListId_ && overrideLs_ && (overrides_.count(*overrideLs_) || !TableFull(overrides_.size())))
            overrides_[*overrideLs_] = *overrideListId_;
        return;
    case TDestination::Pn:
        PnWord(*kw, param);
        return;
    case TDestination::Body:
        BodyWord(*kw, hasParam, param);
        return;
    case TDestination::Skip:
        return;
    }
}

void TRtfParser::FontTableWord(TKeyword kw, int param)
{
    switch (kw) {
    case TKeyword::F:
        // An \f starts the next entry. The old name is decoded first, while font_ still holds its
        // code page, and is kept even if no ';' closed it.
        FlushFontName();
        if (fontOpen_ && !font_.Name.isEmpty())
            CommitFont();
        fontOpen_ = true;
        fontNumber_ = param;
        font_ = {};
        break;
    case TKeyword::FCharset:
        if (fontOpen_)
            font_.CodePage = RtfCodePageOfCharset(param);
        break;
    case TKeyword::Cpg:
        if (fontOpen_ && param > 0)
            font_.CodePage = param;
        break;
    case TKeyword::U:
        FlushFontName();
        if (fontOpen_ && font_.Name.size() < limits_.MaxFontNameLength)
            font_.Name.append(QChar(static_cast<char16_t>(param < 0 ? param + 0x10000 : param)));
        // The name's fallback characters are dropped as in body text, or they would double the
        // letter just added.
        fallbackSkip_ = Top().Uc;
        break;
    case TKeyword::Uc:
        Top().Uc = std::clamp(param, 0, kMaxUc);
        break;
    default:
        break;
    }
}

void TRtfParser::FlushFontName()
{
    if (fontBytes_.isEmpty())
        return;
    const int codePage = font_.CodePage >= 0 ? font_.CodePage : ansiCodePage_;
    font_.Name += codePages_.Decode(codePage, fontBytes_);
    fontBytes_.clear();
    if (font_.Name.size() > limits_.MaxFontNameLength)
        font_.Name.truncate(limits_.MaxFontNameLength);
}

void TRtfParser::CommitFont()
{
    FlushFontName();
    fontOpen_ = false;
    font_.Name = font_.Name.trimmed();
    // Control characters in a name would only confuse the font matcher.
    font_.Name.removeIf([](QChar c) { return c.unicode() < 0x20; });
    // A repeated number replaces the earlier font even in a full table; only new numbers are
    // refused.
    if (fonts_.count(fontNumber_) || !TableFull(fonts_.size()))
        fonts_[fontNumber_] = font_;
    font_ = {};
}

void TRtfParser::CommitColor()
{
    // Colours are numbered by position, so an empty entry is stored as well: in
    // "\colortbl;\red255;" the red is number 1.
    if (!TableFull(colors_.size()))
        colors_.push_back(color_);
    color_ = {};
}

void TRtfParser::PnWord(TKeyword kw, int param)
{
    TGroupState &top = Top();
    if (top.PnOwner < 0 || top.PnOwner >= static_cast<int>(stack_.size()))
        return;
    // Written to the owner's entry, as the \pn group's own entry is dropped at its closing brace.
    TParaProps &para = stack_[top.PnOwner].Para;
    switch (kw) {
    case TKeyword::PnLvlBlt:
        para.Pn = TPnKind::Bullet;
        break;
    case TKeyword::PnLvlBody:
        para.Pn = TPnKind::Numbered;
        para.PnLevel = 0;
        break;
    case TKeyword::PnLvl:
        para.Pn = TPnKind::Numbered;
        // Counted from 1 in RTF and from 0 here: \pnlvl3 gives 2, which AttachList turns into
        // indent 3.
        para.PnLevel = std::clamp(param, 1, 9) - 1;
        break;
    case TKeyword::PnLvlCont:
        para.Pn = TPnKind::None;
        break;
    case TKeyword::PnDec:
        para.PnStyle = QTextListFormat::ListDecimal;
        break;
    case TKeyword::PnUcLtr:
        para.PnStyle = QTextListFormat::ListUpperAlpha;
        break;
    case TKeyword::PnLcLtr:
        para.PnStyle = QTextListFormat::ListLowerAlpha;
        break;
    case TKeyword::PnUcRm:
        para.PnStyle = QTextListFormat::ListUpperRoman;
        break;
    case TKeyword::PnLcRm:
        para.PnStyle = QTextListFormat::ListLowerRoman;
        break;
    default:
        break;
    }
}

void TRtfParser::BodyWord(TKeyword kw, bool hasParam, int param)
{
    TGroupState &top = Top();
    TCharProps &chr = top.Chr;
    TParaProps &para = top.Para;
    // A toggle without a number switches on: \b and \b1 set bold, \b0 clears it.
    const bool on = !hasParam || param != 0;
    switch (kw) {
    case TKeyword::Ansi:
        // These words set the document's own code page and the last one wins: \ansi followed by
        // \ansicpg1251 leaves 1251. Fonts with a code page of their own are not affected.
        ansiCodePage_ = 1252;
        break;
    case TKeyword::Mac:
        ansiCodePage_ = 10000;
        break;
    case TKeyword::Pc:
        ansiCodePage_ = 437;
        break;
    case TKeyword::Pca:
        ansiCodePage_ = 850;
        break;
    case TKeyword::AnsiCpg:
        if (param > 0 && param < 0x10000)
            ansiCodePage_ = param;
        break;
    case TKeyword::Deff:
        defaultFont_ = param;
        break;
    case TKeyword::F:
        chr.Font = param;
        break;
    case TKeyword::Fs:
        // \fs21 is 10.5 points. Without a number, or with 0 or less, the size is 12 points again;
        // others are held between 1 and 1638 points.
        chr.HalfPoints = param > 0 ? std::clamp(param, 2, 3276) : 24;
        break;
    case TKeyword::B:
        chr.Bold = on;
        break;
    case TKeyword::I:
        chr.Italic = on;
        break;
    case TKeyword::Ul:
        chr.Underline = on;
        break;
    case TKeyword::UlNone:
        chr.Underline = false;
        break;
    case TKeyword::Cf:
        chr.Color = std::max(param, 0);
        break;
    case TKeyword::V:
        chr.Hidden = on;
        break;
    case TKeyword::Plain:
        // Character state only; alignment and lists stay until \pard. It also ends hidden text,
        // because Hidden goes back to false.
        chr = TCharProps{};
        break;
    case TKeyword::Uc:
        top.Uc = std::clamp(param, 0, kMaxUc);
        break;
    case TKeyword::U:
        // Parameters are signed 16-bit; characters above U+7FFF come negative.
        if (param >= -0x8000 && param < 0)
            param += 0x10000;
        AppendUnit(param >= 0 && param < 0x10000 ? static_cast<char16_t>(param) : char16_t(0xFFFD));
        // Set for hidden text as well, whose fallback characters must vanish with it.
        fallbackSkip_ = top.Uc;
        break;
    case TKeyword::Par:
        EndParagraph(para);
        break;
    case TKeyword::Pard:
        para = TParaProps{};
        break;
    case TKeyword::Ql:
        para.Align = Qt::AlignLeft;
        break;
    case TKeyword::Qc:
        para.Align = Qt::AlignHCenter;
        break;
    case TKeyword::Qr:
        para.Align = Qt::AlignRight;
        break;
    case TKeyword::Qj:
        para.Align = Qt::AlignJustify;
        break;
    case TKeyword::Ls:
        para.Ls = std::max(param, 0);
        break;
    case TKeyword::Ilvl:
        para.Ilvl = std::clamp(param, 0, 8);
        break;
    case TKeyword::Line:
        // The line separator breaks the line inside the block, so the paragraph stays one block
        // and one list item.
        AppendUnit(QChar::LineSeparator);
        break;
    // Cells are parted by tabs and \row ends a paragraph, so a table shows as lines of tabbed
    // text.
    case TKeyword::Tab:
    case TKeyword::Cell:
        AppendUnit(u'\t');
        break;
    case TKeyword::EmDash:
        AppendUnit(0x2014);
        break;
    case TKeyword::EnDash:
        AppendUnit(0x2013);
        break;
    case TKeyword::EmSpace:
        AppendUnit(0x2003);
        break;
    case TKeyword::EnSpace:
        AppendUnit(0x2002);
        break;
    case TKeyword::QmSpace:
        AppendUnit(0x2005);
        break;
    case TKeyword::Bullet:
        AppendUnit(0x2022);
        break;
    case TKeyword::LQuote:
        AppendUnit(0x2018);
        break;
    case TKeyword::RQuote:
        AppendUnit(0x2019);
        break;
    case TKeyword::LDblQuote:
        AppendUnit(0x201C);
        break;
    case TKeyword::RDblQuote:
        AppendUnit(0x201D);
        break;
    default:
        break;
    }
}

void TRtfParser::Symbol(char c)
{
    FlushBytes();
    TGroupState &top = Top();
    const bool fresh = top.Fresh;
    top.Fresh = false;
    if (c == '*') {
        // Keeps the group fresh: the destination word comes next.
        top.Fresh = fresh;
        top.Ignorable = true;
        return;
    }
    top.Ignorable = false;
    if (Skipping())
        return;
    if (fallbackSkip_ > 0) {
        --fallbackSkip_;
        return;
    }
    switch (c) {
    case '\\':
    case '{':
    case '}':
        // Literal characters: text, though they arrived escaped.
        TextByte(c);
        return;
    default:
        break;
    }
    if (top.Dest != TDestination::Body)
        return;
    switch (c) {
    case '~':
        AppendUnit(0x00A0);
        break;
    case '_':
        AppendUnit(0x2011);
        break;
    // A backslash before a line break is another \par. After an escaped CR the LF is passed over
    // by ParseRtf, so CR LF gives one paragraph.
    case '\r':
    case '\n':
        EndParagraph(top.Para);
        break;
    default:
        break; // \- optional hyphen, \: index entries, unknown symbols
    }
}

// Receives plain bytes, \'xx bytes and the escaped backslash and braces, so they share the
// fallback count, the hidden test and the decoding.
void TRtfParser::TextByte(char c)
{
    TGroupState &top = Top();
    top.Ignorable = false;
    if (Skipping())
        return;
    if (fallbackSkip_ > 0) {
        --fallbackSkip_;
        return;
    }
    switch (top.Dest) {
    case TDestination::Body: {
        if (top.Chr.Hidden)
            return;
        const int codePage = CurrentCodePage();
        if (!pendingBytes_.isEmpty() && codePage != pendingCodePage_)
            FlushBytes();
        pendingCodePage_ = codePage;
        pendingBytes_.append(c);
        // A run of bytes is decoded in one go; split it only where no
        // double-byte character can be cut, unless it grows past reason.
        if ((pendingBytes_.size() >= 4096 && static_cast<unsigned char>(c) < 0x80) || pendingBytes_.size() >= 65536)
            FlushBytes();
        return;
    }
    case TDestination::FontTable:
        if (!fontOpen_)
            return;
        if (c == ';') {
            CommitFont();
        } else if (font_.Name.size() + fontBytes_.size() < limits_.MaxFontNameLength) {
            // Decoded and waiting parts count together; past the limit bytes are dropped, yet the
            // ';' above still ends the entry.
            fontBytes_.append(c);
        }
        return;
    case TDestination::ColorTable:
        if (c == ';')
            CommitColor();
        return;
    default:
        return;
    }
}

// The font's charset wins over the document: a font with \fcharset204 reads as 1251 whatever
// \ansicpg says. A font without a code page, or an unknown font number, falls back to
// ansiCodePage_.
int TRtfParser::CurrentCodePage() const
{
    const TCharProps &chr = stack_.back().Chr;
    const TFontEntry *font = FindFont(chr.Font < 0 ? defaultFont_ : chr.Font);
    return font && font->CodePage >= 0 ? font->CodePage : ansiCodePage_;
}

const TFontEntry *TRtfParser::FindFont(int number) const
{
    const auto it = fonts_.find(number);
    return it == fonts_.end() ? nullptr : &it->second;
}

void TRtfParser::FlushBytes()
{
    if (pendingBytes_.isEmpty())
        return;
    const QString text = codePages_.Decode(pendingCodePage_, pendingBytes_);
    pendingBytes_.clear();
    for (QChar c : text) {
        if (stop_)
            return;
        AppendChar(c.unicode());
    }
}

void TRtfParser::AppendUnit(char16_t unit)
{
    // Characters made from control words are tested for hidden here; bytes were tested in
    // TextByte.
    if (Top().Chr.Hidden)
        return;
    AppendChar(unit);
}

void TRtfParser::AppendChar(char16_t c)
{
    if (stop_)
        return;
    // Surrogates arrive one \uN at a time; a half without its partner is a
    // broken character, not something to store.
    if (pendingHigh_) {
        const char16_t high = pendingHigh_;
        // Cleared first, as this half is used up whatever comes now. With 0xD83D waiting, 0xDE00
        // completes the pair; another character gives U+FFFD and is then handled in its own right.
        pendingHigh_ = 0;
        if (QChar::isLowSurrogate(c)) {
            const char16_t pair[] = {high, c};
            PutUnits(pair, 2);
            return;
        }
        const char16_t replacement = 0xFFFD;
        PutUnits(&replacement, 1);
    }
    if (QChar::isHighSurrogate(c)) {
        pendingHigh_ = c;
        return;
    }
    if (QChar::isLowSurrogate(c))
        c = 0xFFFD;
    // Characters a QTextDocument gives a meaning of its own (block and frame
    // marks, object placeholders) or that no description holds.
    if ((c < 0x20 && c != u'\t') || c == 0x2029 || c == 0xFFFC || (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFFFE ||
        c == 0xFFFF)
        return;
    PutUnits(&c, 1);
}

void TRtfParser::PutUnits(const char16_t *units, int count)
{
    // A pair is counted and stored whole or not at all, so the limit never splits it.
    if (chars_ + count > limits_.MaxChars) {
        Stop();
        return;
    }
    chars_ += count;
    const TCharProps &props = Top().Chr;
    if (runs_.empty() || !(runs_.back().Props == props))
        runs_.push_back(TRun{props, QString()});
    runs_.back().Text.append(reinterpret_cast<const QChar *>(units), count);
}

QTextCharFormat TRtfParser::FormatOf(const TCharProps &props)
{
    // Runs mostly switch between a few formats; building one is the costly part.
    for (const auto &[known, format] : formats_)
        if (known == props)
            return format;
    if (formats_.size() >= 32)
        formats_.clear();
    QTextCharFormat format;
    // A number that is not in the font table shows in the default font; if that is unknown too, or
    // has no name, no family is set.
    const TFontEntry *font = FindFont(props.Font < 0 ? defaultFont_ : props.Font);
    if (!font)
        font = FindFont(defaultFont_);
    if (font && !font->Name.isEmpty())
        format.setFontFamilies(QStringList{font->Name});
    format.setFontPointSize(props.HalfPoints / 2.0);
    format.setFontWeight(props.Bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(props.Italic);
    format.setFontUnderline(props.Underline);
    if (props.Color >= 0 && static_cast<std::size_t>(props.Color) < colors_.size() && colors_[props.Color].Set)
        format.setForeground(QColor(colors_[props.Color].Rgb));
    formats_.emplace_back(props, format);
    return format;
}

// Writes the gathered runs as one block. The alignment and list come from para, while the
// paragraph mark's own format comes from the top group.
void TRtfParser::EndParagraph(const TParaProps &para)
{
    FlushBytes();
    if (pendingHigh_) {
        // Cleared before the call; AppendChar would otherwise write a U+FFFD for it and then this
        // one as well.
        pendingHigh_ = 0;
        AppendChar(0xFFFD);
    }
    // Past a limit what was read still shows; only the paragraph count is firm.
    if (blocks_ >= limits_.MaxBlocks) {
        Stop();
        return;
    }
    QTextBlockFormat blockFormat;
    blockFormat.setAlignment(para.Align);
    const QTextCharFormat markFormat = FormatOf(Top().Chr);
    // A cleared document already has one empty block; inserting for the first paragraph too would
    // leave a blank line on top.
    if (blocks_ == 0) {
        cursor_.setBlockFormat(blockFormat);
        cursor_.setBlockCharFormat(markFormat);
    } else {
        cursor_.insertBlock(blockFormat, markFormat);
    }
    ++blocks_;
    for (const TRun &run : runs_)
        cursor_.insertText(run.Text, FormatOf(run.Props));
    runs_.clear();
    AttachList(para);
}

// Chooses style, indent and source, then adds the block to an open list or starts a new one. \ls
// is tried first; \pn counts only when \ls gave no style.
void TRtfParser::AttachList(const TParaProps &para)
{
    std::optional<QTextListFormat::Style> style;
    int indent = 1;
    int source = -1; // \ls number, or -1 for \pn numbering
    if (para.Ls > 0) {
        int nfc = 23; // a list the tables do not describe shows as bullets
        const auto override = overrides_.find(para.Ls);
        // Two lookups lead to the list: the \ls number to its \listid, the id to the place in
        // lists_. \ilvl then picks the level, and a gap on the way leaves the bullets.
        const auto def = override == overrides_.end() ? listById_.end() : listById_.find(override->second);
        if (def != listById_.end()) {
            const std::vector<int> &levels = lists_[def->second].LevelNfc;
            if (static_cast<std::size_t>(para.Ilvl) < levels.size())
                nfc = levels[para.Ilvl];
        }
        if (nfc != 255) { // 255: a level without a number or bullet
            style = StyleOfNfc(nfc);
            indent = para.Ilvl + 1;
            source = para.Ls;
        }
    }
    if (!style && para.Pn != TPnKind::None) {
        style = para.Pn == TPnKind::Bullet ? QTextListFormat::ListDisc : para.PnStyle;
        indent = para.Pn == TPnKind::Bullet ? 1 : para.PnLevel + 1;
    }
    if (!style) {
        // A plain paragraph ends the open lists, so a later item numbers from 1 again.
        openLists_.clear();
        return;
    }
    // Going back to a shallower level closes the deeper ones: after indents 1, 2, 1 a new item at
    // 2 starts a fresh list.
    openLists_.erase(openLists_.upper_bound(indent), openLists_.end());
    const auto open = openLists_.find(indent);
    if (open != openLists_.end() && open->second.Style == *style && open->second.Source == source &&
        open->second.Items < kMaxListItems) {
        open->second.List->add(cursor_.block());
        ++open->second.Items;
        return;
    }
    QTextListFormat format;
    format.setStyle(*style);
    format.setIndent(indent);
    // createList puts the current block in the new list, hence one item from the start. An older
    // list at this indent is only forgotten here; it stays in the document.
    openLists_[indent] = TOpenList{cursor_.createList(format), *style, source, 1};
}

} // namespace

bool TRtfReader::Read(const QByteArray &rtf, QTextDocument &doc) { return Read(rtf, doc, TLimits{}); }

// Returns true only for RTF read to its end, or for empty input, which just clears the document.
// Plain text is shown but gives false, as does a broken or limited RTF whose readable part stays.
bool TRtfReader::Read(const QByteArray &rtf, QTextDocument &doc, const TLimits &limits)
{
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    bool ok = true;
    if (!rtf.isEmpty()) {
        // Local to this block, so its destructor ends the edit block before undo and the modified
        // flag are set again.
        TRtfParser parser(rtf, doc, limits);
        if (RtfStart(rtf) >= 0) {
            ok = parser.ParseRtf();
        } else {
            parser.ParsePlainText();
            ok = false;
        }
    }
    doc.setUndoRedoEnabled(undo);
    doc.setModified(false);
    return ok;
}
