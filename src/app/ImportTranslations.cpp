/*
 * Supplies the English side of the texts that the import and export code writes in Russian. Each
 * pair holds the Russian text first and its English counterpart second, from window labels and
 * file filters to summaries and error messages. Nothing is looked up here: the pairs sit in one
 * constant array, and ImportTranslationTable gives a view of it.
 */
#include "app/ImportTranslations.h"

namespace {

// The Russian side repeats the text passed to Translate, down to leading spaces and the "…"
// character, so wording changed at a call has to change here as well. Callers fill in the %1, %2
// and %3 markers after translation, so both sides need the same ones. In file filters the patterns
// in brackets and the ";;" between types are read by QFileDialog and have to survive translation.
const TTranslationEntry kEntries[] = {
    {"Импорт…", "Import…"},
    {"Экспорт…", "Export…"},
    {"Импорт слов", "Import Words"},
    {"Импорт", "Import"},
    {"Обзор…", "Browse…"},
    {"Файл (текст с табуляциями или запятыми, словарь dictd .index):",
     "File (tab- or comma-separated text, dictd .index dictionary):"},
    {"Слова, которые уже есть в словаре", "Words the dictionary already has"},
    {"Оставить как есть", "Keep them"},
    {"Заменить описанием из файла", "Replace their description with the file's"},
    {"Все файлы (*);;Словари (*.txt *.tsv *.csv *.index)", "All files (*);;Dictionaries (*.txt *.tsv *.csv *.index)"},
    {"Импорт слов из %1…", "Importing words from %1…"},
    {"Прервать", "Stop"},
    {"Импорт остановлен ошибкой: %1", "The import stopped on an error: %1"},
    {"Импорт прерван.", "The import was stopped."},
    {"Добавлено слов: %1", "Words added: %1"},
    {"Заменено слов: %1", "Words replaced: %1"},
    {"Пропущено: %1", "Skipped: %1"},
    {"  строка %1: «%2» — %3", "  line %1: “%2” — %3"},
    {"… и еще %1", "… and %1 more"},
    {"слово уже есть в словаре", "the dictionary has the word already"},
    {"слово длиннее %1 символов", "the word is longer than %1 characters"},
    {"символ «%1» нельзя сохранить в кодировке windows-1251", "the character “%1” has no place in windows-1251"},
    {"описание без слова", "a description without a word"},
    {"описание в RTF не читается", "the RTF description does not read"},
    {"Словарь открыт только для чтения", "The dictionary is open read-only"},
    {"Не удается открыть файл %1: %2", "Cannot open the file %1: %2"},
    {"Ошибка чтения файла %1: %2", "Error reading the file %1: %2"},
    {"Файл %1 слишком велик для импорта", "The file %1 is too large to import"},
    {"Рядом с %1 нет файла словаря .dict или .dict.dz", "There is no .dict or .dict.dz dictionary file beside %1"},
    {"Строка %1 файла %2 повреждена", "Line %1 of the file %2 is damaged"},
    {"Не удается распаковать данные словаря", "Cannot decompress the dictionary data"},
    {"Распакованный словарь слишком велик", "The decompressed dictionary is too large"},
    {"Сжатый файл словаря обрывается", "The compressed dictionary file is cut short"},
    {"Сжатый файл словаря поврежден", "The compressed dictionary file is damaged"},
    {"Экспорт словаря", "Export Dictionary"},
    {"Текст с табуляциями (*.tsv *.txt)", "Tab-separated text (*.tsv *.txt)"},
    {"Страница HTML (*.html *.htm)", "HTML page (*.html *.htm)"},
    {"Экспорт слов в %1…", "Exporting words to %1…"},
    {"Экспортировано слов: %1", "Words exported: %1"},
    {"Не удается создать файл %1: %2", "Cannot create the file %1: %2"},
    {"Ошибка записи файла %1: %2", "Error writing the file %1: %2"},
};

} // namespace

// The span takes its length from the array, so a new pair needs no count updated, and it stays
// valid after the call because kEntries has static storage.
std::span<const TTranslationEntry> ImportTranslationTable() { return kEntries; }
