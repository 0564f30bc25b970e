// Ctrl+Space in the description editor: the selected abbreviation becomes its
// long form, in the selection's formatting, or nothing happens.
#include "app/AutoReplace.h"

#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

class AutoReplaceTest : public ::testing::Test {
protected:
    // The pairs, looked up with the case they were stored in.
    std::map<QString, QString> pairs{{"ex", "example"}, {"ru", "Российская Федерация"}};
    std::vector<QString> asked;
    TAutoReplaceLookup lookup = [this](const QString &key) -> std::optional<QString> {
        asked.push_back(key);
        const auto it = pairs.find(key);
        if (it == pairs.end()) return std::nullopt;
        return it->second;
    };
    QTextEdit editor;

    void Select(int from, int length) {
        QTextCursor c(editor.document());
        c.setPosition(from);
        c.setPosition(from + length, QTextCursor::KeepAnchor);
        editor.setTextCursor(c);
    }
};

TEST_F(AutoReplaceTest, SelectionIsReplacedOnlyWhenItsPairIsFound) {
    const struct {
        const char *text;
        int from, length;
        bool readOnly;
        const char *after;
        bool replaced;
    } cases[] = {
        {"see ex here", 4, 2, false, "see example here", true},
        {"see Ex here", 4, 2, false, "see Ex here", false},     // letter case must match
        {"see ex here", 4, 0, false, "see ex here", false},     // nothing selected
        {"see ex here", 4, 2, true, "see ex here", false},      // read-only mode
        {"see exe here", 4, 3, false, "see exe here", false},   // no such pair
        {"ru", 0, 2, false, "Российская Федерация", true},
    };
    for (const auto &c : cases) {
        editor.setPlainText(QString::fromUtf8(c.text));
        editor.setReadOnly(c.readOnly);
        Select(c.from, c.length);
        EXPECT_EQ(AutoReplaceSelection(editor, lookup), c.replaced) << c.text;
        EXPECT_EQ(editor.toPlainText(), QString::fromUtf8(c.after)) << c.text;
    }
}

TEST_F(AutoReplaceTest, NothingIsLookedUpWithoutASelectionOrInReadOnlyMode) {
    editor.setPlainText("ex");
    Select(0, 0);
    AutoReplaceSelection(editor, lookup);
    editor.setReadOnly(true);
    Select(0, 2);
    AutoReplaceSelection(editor, lookup);
    EXPECT_TRUE(asked.empty());
}

TEST_F(AutoReplaceTest, ALongSelectionIsLookedUpByItsFirstThirtyCharacters) {
    const QString key = QString(30, QChar(u'ж'));
    pairs[key] = "found";
    editor.setPlainText(key + "12345");
    Select(0, 35);
    EXPECT_TRUE(AutoReplaceSelection(editor, lookup));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], key);
    EXPECT_EQ(editor.toPlainText(), "found");
}

TEST_F(AutoReplaceTest, LongFormTakesTheSelectionsFormattingAsPlainText) {
    pairs["ex"] = "<b>example</b>";
    editor.setPlainText("see ex here");
    Select(4, 2);
    QTextCharFormat marked;
    marked.setFontWeight(QFont::Bold);
    marked.setForeground(QColor(255, 0, 0));
    marked.setFontPointSize(14);
    editor.textCursor().mergeCharFormat(marked);
    Select(4, 2);

    ASSERT_TRUE(AutoReplaceSelection(editor, lookup));
    EXPECT_EQ(editor.toPlainText(), "see <b>example</b> here");
    EXPECT_FALSE(editor.textCursor().hasSelection());
    EXPECT_EQ(editor.textCursor().position(), 4 + 14);

    auto formatAt = [&](int pos) {
        QTextCursor c(editor.document());
        c.setPosition(pos + 1);
        return c.charFormat();
    };
    for (int pos : {4, 10, 17}) {
        EXPECT_EQ(formatAt(pos).fontWeight(), QFont::Bold) << pos;
        EXPECT_EQ(formatAt(pos).foreground().color(), QColor(255, 0, 0)) << pos;
        EXPECT_EQ(formatAt(pos).fontPointSize(), 14) << pos;
    }
    EXPECT_NE(formatAt(3).fontWeight(), QFont::Bold);
    EXPECT_NE(formatAt(19).fontWeight(), QFont::Bold);

    editor.undo(); // one step takes the whole replacement back
    EXPECT_EQ(editor.toPlainText(), "see ex here");
}

} // namespace
