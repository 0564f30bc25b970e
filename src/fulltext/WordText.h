#pragma once
// The words of a text as the indexes see them: split with ICU's word break
// rules, letter case folded (Cyrillic and Latin alike, ё read as е), each
// with the paragraph it stands in and its place there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fulltext {

struct TTextWord {
    std::string Text;  // folded, UTF-8
    int Paragraph = 0; // 0-based; paragraphs are the text's lines
    int Position = 0;  // 0-based place among the paragraph's words
};

// Words only: spaces, punctuation and symbols are left out.
std::vector<TTextWord> SplitWords(std::u16string_view text);

// One word folded the way SplitWords folds it.
std::string FoldWord(std::u16string_view word);

enum class TWordScript { Cyrillic, Latin, Other };
// By the word's first letter.
TWordScript ScriptOf(std::string_view utf8Word);

// The longest head of text that is at most maxBytes and ends on a whole
// UTF-8 character.
std::string_view Utf8Head(std::string_view text, size_t maxBytes);

std::u16string Utf8ToUtf16(std::string_view utf8);

} // namespace fulltext
