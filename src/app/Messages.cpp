/*
 * Supplies the English wording of the program's message boxes as a table keyed by the native text,
 * and shows error boxes under a translated caption.
 */
#include "app/Messages.h"

#include "widgets/MessageBox.h"
#include "widgets/TableText.h"

namespace {

// Each entry pairs the native text, which is the key, with its English text. Both must carry the
// same %1, %2 markers, so that the same values fit either language. A key written out here has to
// match its source letter for letter.
const TTranslationEntry kEntries[] = {
    {kErrorCaption, "Error"},
    {kDuplicateWord, "This word already exists"},
    {kEmptyWord, "Enter a word or press \"Cancel\""},
    {kDuplicateAbbreviation, "This abbreviation is already in the autoreplace list"},
    {platform::kUnrepresentableWord,
     "The character “%1” cannot be stored in the dictionary: words are kept in the windows-1251 code page, "
     "which has no such character."},
    {kAbbreviationCodePage,
     "The character “%1” cannot be stored in the autoreplace list: it is kept in the windows-1251 code page, "
     "which has no such character."},
    {kDeleteRecordQuestion, "Delete record?"},
    {kCannotOpenDictionary, "Cannot open the dictionary in the folder %1.\n\n%2"},
    // The note the start-up shows after it repaired a damaged table.
    {"Таблица %1 была повреждена (%2). Ее файлы сохранены с расширениями .DBK, .IBK и .BBK, "
     "таблица восстановлена.",
     "The table %1 was damaged (%2). Its files were kept with the extensions .DBK, .IBK and .BBK, and the "
     "table was repaired."},
    {kRepairRefused,
     "The table %1 is damaged (%2) and could not be repaired: %3. Its files were not changed; keep them so "
     "that no word is lost: %4."},
    {"проверка нашла ошибки", "the check found errors"},
};

} // namespace

std::span<const TTranslationEntry> MessageTranslationTable() { return kEntries; }

// Only the caption is translated here; text passed in the native language would be shown as it is.
void ShowError(QWidget *parent, const QString &text)
{
    platform::ShowMessageBox(parent, text, Translate(kErrorCaption), platform::TMessageIcon::Error);
}
