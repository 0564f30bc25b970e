#pragma once
// The interface language. Every window is written in its native language,
// Russian: the texts in the code are the Russian ones, passed through tr()
// (or Translate() outside a QObject), and they are the keys of one built-in
// table of English texts shared by every window.
//
// Language 0 is the native language and installs nothing; language 1 installs
// the dictionary "Language" (a QTranslator over the table) into the
// application. Qt then sends QEvent::LanguageChange to every open window, and
// each window sets its texts again in its changeEvent. SetLanguage delivers
// those events before it returns, so a window is re-translated when the call
// comes back.
//
// A text is translated only when it equals a native text of the table exactly,
// trailing spaces included; an entry without an English text keeps the native
// text; anything else (a dictionary name the user typed as the caption, Qt's
// own texts) is left as it is.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QWidget;

struct TTranslationEntry {
    const char *Native;  // UTF-8
    const char *English; // UTF-8; empty: the native text stays in English too
};

// The table, in the order it was written down.
std::span<const TTranslationEntry> TranslationTable();

enum TLanguageIndex : int {
    liNative = 0,  // Russian ("Native")
    liEnglish = 1, // English ("English", language 9, sublanguage 1, code page 1252)
};

// The language the interface shows now. Native until SetLanguage says else.
int CurrentLanguage();

// Switches the interface to language 0 or 1 and re-translates every open
// window. The current language again does nothing. Any other index raises
// platform::Exception "Language index N is out of range" and changes nothing.
// Needs a QCoreApplication.
void SetLanguage(int index);

// The language a stored "LangID" asks for: 0 stays native, every other value
// (1, a damaged number) is English, so a bad settings file never stops the
// start-up.
int LanguageFromLangID(int langId);

// The English text of a native text, or the text itself when the table has no
// English text for it, whatever the current language.
QString EnglishText(const char *native);

// The text in the current language, for code outside a QObject.
QString Translate(const char *native);

// The file name every window's dictionary is given: the main window passes
// its LanguageFilePath (the program's directory followed by "Languages.mld").
// The translations are built in, so the file is never opened and need not
// exist.
void SetDictionaryFileName(const QString &path);
QString DictionaryFileName();

// A form's translator (trMain of the main window): each text bound to it is
// shown in the current language at once and again after every switch, for as
// long as the object that shows it lives. A form built from native texts
// thus needs no re-translation code of its own; what is not bound (a caption
// the user typed) is never touched.
class TTranslator : public QObject {
    Q_OBJECT
public:
    using TSetter = std::function<void(const QString &text)>;

    explicit TTranslator(QWidget &form);

    // set receives native's text in the current language.
    void Bind(QObject *target, const char *native, TSetter set);
    void Caption(QAction *action, const char *native);
    void Hint(QAction *action, const char *native);
    void Caption(QAbstractButton *button, const char *native);
    void Caption(QLabel *label, const char *native);
    void Caption(QMenu *menu, const char *native);
    void Hint(QWidget *widget, const char *native);
    // The items of a list, in order; the selection and the items' data stay.
    void Items(QComboBox *list, std::initializer_list<const char *> natives);

    // Sets every bound text again; LanguageChange of the form calls it.
    void Retranslate();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TEntry {
        QPointer<QObject> Target;
        std::string Native;
        TSetter Set;
    };
    QWidget &form_;
    std::vector<TEntry> entries_;
};
