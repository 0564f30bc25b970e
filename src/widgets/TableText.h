#pragma once
// Words live in the tables as single-byte text of the dictionary's code page;
// the widgets hold Unicode. These convert at that edge, and refuse a
// character the code page has no byte for instead of storing a look-alike.

#include "dataaccess/DatabaseError.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr uint16_t kDictionaryCodePage = 1251;

// The refusal's native text; %1 is the character.
inline constexpr const char *kUnrepresentableWord =
    "Символ «%1» нельзя сохранить в словаре: слова хранятся в кодировке windows-1251, в которой этого "
    "символа нет.";

// Raised when text for a table holds a character its code page cannot hold.
// The message names the character.
class EUnrepresentableText : public Exception {
public:
    EUnrepresentableText(std::string message, QString character)
        : Exception(std::move(message)), character_(std::move(character))
    {}
    const QString &Character() const { return character_; }

private:
    QString character_;
};

// Bytes that cannot be decoded (none in windows-1251 but 0x98) show as U+FFFD.
QString FromTableText(std::string_view bytes, uint16_t codePage = kDictionaryCodePage);
// nullopt when a character has no byte; badCharacter then holds it.
std::optional<std::string> TryToTableText(const QString &text, uint16_t codePage = kDictionaryCodePage,
                                          QString *badCharacter = nullptr);
// As TryToTableText, but raises EUnrepresentableText.
std::string ToTableText(const QString &text, uint16_t codePage = kDictionaryCodePage);

} // namespace platform
