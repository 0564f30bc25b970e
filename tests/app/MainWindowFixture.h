#pragma once
// The dictionary window on real tables in a fresh directory, with the
// message boxes recorded instead of shown and helpers that answer the next
// modal dialog the way a user would.

#include <gtest/gtest.h>

#include "FindChild.h"
#include "TempDir.h"
#include "app/Main.h"
#include "app/TabulaTables.h"
#include "app/Translation.h"
#include "errors/EngineError.h"
#include "widgets/FlatButton.h"
#include "widgets/MessageBox.h"
#include "widgets/TableText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>
#include <vector>
#include <memory>

namespace apptest {

struct TShownMessage {
    QString text, caption;
    platform::TMessageIcon icon;
    bool operator==(const TShownMessage &) const = default;
};
inline void PrintTo(const TShownMessage &m, std::ostream *out)
{
    *out << '"' << m.text.toStdString() << "\" under \"" << m.caption.toStdString() << "\" icon " << int(m.icon);
}

class MainWindowTest : public ::testing::Test {
protected:
    TempDir dir;
    QStringList messages;             // the texts alone
    std::vector<TShownMessage> shown; // texts, captions and icons

    void SetUp() override
    {
        previousHook_ = platform::SetMessageBoxHook(
            [this](const QString &text, const QString &caption, platform::TMessageIcon icon) {
                messages << text;
                shown.push_back({text, caption, icon});
            });
    }
    void TearDown() override
    {
        platform::SetMessageBoxHook(previousHook_);
        // The language is the application's; the next test starts native.
        SetLanguage(liNative);
    }

    // A settings file that asks for the native language: without one the
    // window starts in English.
    void WriteNativeLanguage()
    {
        QFile ini(SettingsPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Language]\nLangID=0\n");
    }

    QString DirPath() const { return QString::fromStdString(dir.Path()) + u'/'; }
    QString SettingsPath() const { return DirPath() + QStringLiteral("settings.ini"); }

    std::unique_ptr<TfmMain> Start()
    {
        auto w = std::make_unique<TfmMain>(std::make_unique<TTabulaTables>(), DirPath());
        w->show();
        w->activateWindow();
        QApplication::setActiveWindow(w.get());
        return w;
    }
    // Closes and destroys the window as the program's end does; false when
    // the window refused to close.
    bool Close(std::unique_ptr<TfmMain> &w)
    {
        if (!w->close())
            return false;
        w.reset();
        return true;
    }

    static std::string Word(TfmMain &w) { return w.taDict.FieldByName("Word").AsString(); }
    static void SetWord(TfmMain &w, const QString &word)
    {
        w.taDict.FieldByName("Word").SetAsString(platform::ToTableText(word));
    }
    // Adds a word through the commands: add, the word, save.
    static void AddWord(TfmMain &w, const QString &word)
    {
        Find<QAction>(w, "acAdd")->trigger();
        SetWord(w, word);
        Find<QAction>(w, "acSave")->trigger();
    }

    // Types text key by key into whatever has the focus (a cell editor that
    // the first key opened takes the rest), starting at target.
    static void Type(QWidget *target, const QString &text)
    {
        target->setFocus();
        for (QChar c : text) {
            QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : target;
            QTest::keyClick(to, c.toLatin1() ? c.toLatin1() : 'x');
        }
    }

    // Runs fn once the next modal dialog is up.
    static void OnNextDialog(std::function<void(QWidget *)> fn)
    {
        QTimer::singleShot(0, [fn] {
            if (QWidget *dialog = QApplication::activeModalWidget())
                fn(dialog);
        });
    }

private:
    platform::TMessageBoxHook previousHook_;
};

} // namespace apptest
