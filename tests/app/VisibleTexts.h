/*
 * Gathers the texts of a window and all its child widgets into one list, from which the second
 * function picks those with Cyrillic letters; an empty result means the window shows none.
 */
#pragma once
// Every text a user can see in a window (captions, labels, buttons, hints,
// list items, tab and column titles, menus and their commands), for the
// tests that check a window speaks one language.

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

namespace apptest {

// Hidden widgets count too, since visibility is not tested.
inline QStringList VisibleTexts(QWidget &window)
{
    QStringList out{window.windowTitle()};
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    // findChildren leaves out the window itself, whose hints and actions are wanted as well.
    widgets.prepend(&window);
    for (QWidget *w : widgets) {
        out << w->toolTip() << w->statusTip() << w->accessibleName();
        if (auto *l = qobject_cast<QLabel *>(w))
            out << l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            out << b->text();
        if (auto *g = qobject_cast<QGroupBox *>(w))
            out << g->title();
        if (auto *m = qobject_cast<QPlainTextEdit *>(w))
            out << m->toPlainText();
        if (auto *m = qobject_cast<QMenu *>(w))
            out << m->title();
        if (auto *c = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < c->count(); ++i)
                out << c->itemText(i);
        if (auto *t = qobject_cast<QTabWidget *>(w))
            for (int i = 0; i < t->count(); ++i)
                out << t->tabText(i) << t->tabToolTip(i);
        // A view may have no model yet, and then has no column titles to read.
        if (auto *v = qobject_cast<QAbstractItemView *>(w); v && v->model())
            for (int c = 0; c < v->model()->columnCount(); ++c)
                out << v->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // An action placed in both a menu and a toolbar is listed twice; repeats are kept.
        for (QAction *a : w->actions())
            out << a->text() << a->iconText() << a->toolTip() << a->statusTip();
    }
    // Most widgets lack some of these texts, and the empty strings would only clutter a failure
    // message.
    out.removeAll(QString());
    return out;
}

inline QStringList Russian(const QStringList &texts)
{
    // One letter from the Cyrillic block is enough, so mixed texts are picked too.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    return texts.filter(cyrillic);
}

} // namespace apptest
