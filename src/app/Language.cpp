/*
 * Builds a submenu whose two actions switch the interface language through SetLanguage, and sets
 * its own texts again whenever a LanguageChange event arrives.
 */
#include "app/Language.h"

#include <QAction>
#include <QEvent>

#include "app/Translation.h"

TLanguageMenu::TLanguageMenu(QWidget *parent, const QIcon &russianIcon, const QIcon &englishIcon)
    : QMenu(parent), miRussian_(addAction(russianIcon, QString())), miEnglish_(addAction(englishIcon, QString()))
{
    setObjectName(QStringLiteral("miLanguage"));
    miRussian_->setObjectName(QStringLiteral("miRussian"));
    miEnglish_->setObjectName(QStringLiteral("miEnglish"));
    connect(miRussian_, &QAction::triggered, this, [] { SetLanguage(liNative); });
    connect(miEnglish_, &QAction::triggered, this, [] { SetLanguage(liEnglish); });
    // Both actions were created with empty texts, so this call gives them and the title their
    // first wording.
    RetranslateUi();
}

void TLanguageMenu::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        RetranslateUi();
    // The base class gets every event, LanguageChange included, because QMenu has its own
    // reactions to changes such as style.
    QMenu::changeEvent(event);
}

void TLanguageMenu::RetranslateUi()
{
    setTitle(tr("Язык"));
    miRussian_->setText(tr("Русский"));
    miEnglish_->setText(tr("Английский"));
}

TLanguageMenu *AddLanguageMenu(QMenu &serviceMenu, const QIcon &russianIcon, const QIcon &englishIcon)
{
    auto *menu = new TLanguageMenu(&serviceMenu, russianIcon, englishIcon);
    serviceMenu.addMenu(menu);
    return menu;
}
