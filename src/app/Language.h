#pragma once
// The "Язык" submenu of "Сервис": "Русский" switches the interface to the
// native language, "Английский" to English. The menu keeps its own texts in
// the current language.

#include <QIcon>
#include <QMenu>

class QAction;

class TLanguageMenu : public QMenu {
    Q_OBJECT
public:
    // russianIcon, englishIcon: the tool bar images 30 and 31.
    explicit TLanguageMenu(QWidget *parent = nullptr, const QIcon &russianIcon = {}, const QIcon &englishIcon = {});

    QAction *miRussian() const { return miRussian_; }
    QAction *miEnglish() const { return miEnglish_; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void RetranslateUi();

    QAction *miRussian_;
    QAction *miEnglish_;
};

// Appends the "Язык" submenu to the "Сервис" menu and returns it (owned by
// that menu).
TLanguageMenu *AddLanguageMenu(QMenu &serviceMenu, const QIcon &russianIcon = {}, const QIcon &englishIcon = {});
