#pragma once
// The program's own message boxes: their native texts, the one caption every
// error box carries, and their English texts for the interface's translation
// table. A box thus always speaks the language the windows speak.

#include "app/Translation.h"

#include <QString>

#include <span>

class QWidget;

inline constexpr const char *kErrorCaption = "Ошибка";
inline constexpr const char *kDuplicateWord = "Такое слово уже есть";
// The last word stands in ASCII double quotation marks.
inline constexpr const char *kEmptyWord = "Введите слово либо нажмите кнопку \"Отмена\"";
inline constexpr const char *kDuplicateAbbreviation = "Такое сокращение уже есть в автозамене";
inline constexpr const char *kAbbreviationCodePage =
    "Символ «%1» нельзя сохранить в автозамене: она хранится в кодировке windows-1251, в которой этого "
    "символа нет.";
inline constexpr const char *kDeleteRecordQuestion = "Удалить запись?";
inline constexpr const char *kCannotOpenDictionary = "Не удалось открыть словарь в папке %1.\n\n%2";
// A damaged table the repair could not make sound: its files are untouched.
inline constexpr const char *kRepairRefused =
    "Таблица %1 повреждена (%2), и восстановить ее не удалось: %3. Ее файлы не изменены; сохраните их, "
    "чтобы не потерять слова: %4.";

std::span<const TTranslationEntry> MessageTranslationTable();

// An error box over parent: text (already in the current language) under the
// caption "Ошибка" in the current language, with the error icon.
void ShowError(QWidget *parent, const QString &text);
