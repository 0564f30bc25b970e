#pragma once
// The dictionary window: the word list with its search box and navigator, the
// description editor with its formatting bar, the commands, and the
// settings file that carries the window's state from one run to the next.
//
// Every command and event handler runs through the application-events
// component aeMain, which turns the two expected user errors (a duplicate
// word, an empty word) into messages and keeps every other error silent.

#include "app/MainTables.h"
#include "dataaccess/DataSource.h"
#include "widgets/AppEvents.h"
#include "widgets/DBGrid.h"
#include "widgets/DBNavigator.h"
#include "widgets/DBRichEdit.h"
#include "widgets/DataSourceBridge.h"
#include "widgets/HintBox.h"
#include "widgets/IniFile.h"
#include "widgets/LookupEdit.h"

#include <QMainWindow>

#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QFontComboBox;
class QFrame;
class QMenu;
class QSpinBox;
class QSplitter;
class QToolButton;
class TAutoReplaceCommands;
class TDescriptionSearch;
class TLanguageMenu;
class TTranslator;

// The executable's directory followed by "Languages.mld", set at the end of
// the main window's creation.
extern QString LanguageFilePath;

class TfmMain : public QMainWindow {
    Q_OBJECT
public:
    // programDir: where the executable lives; the settings and tables go
    // there, or to the user's data directory when it cannot be written.
    TfmMain(std::unique_ptr<TMainTables> tables, const QString &programDir, QWidget *parent = nullptr);
    ~TfmMain() override;

    // --- non-visual components
    std::unique_ptr<TMainTables> tables;
    platform::TDataSet &taDict;
    platform::TDataSet &taAutoComlete;
    platform::TDataSource dsDict;
    platform::TDataSource dsAutoComplete;

    // The directory the settings and tables live in.
    const QString &DataDirectory() const { return dataDir_; }
    // The interface language, as written to the settings at close.
    int LangID() const;

    // --- handlers (public so that tests drive them the way the user does)
    void acAddExecute();
    void acEditExecute();
    void acSaveExecute();
    void acCancelExecute();
    void acDeleteExecute();
    void dsDictStateChange();
    void miReadOnlyClick();
    void acOptionsExecute();
    void acImportExecute();
    void acExportExecute();
    void acAboutExecute();
    void aeMainException(const std::exception &error);
    void taDictBeforeDelete(platform::TDataSet &dataSet);
    // The keyboard-layout handler shared by the three input areas.
    void InputAreaEnter(int tag);

    void acBoldExecute();
    void acItalicExecute();
    void acUnderLineExecute();
    void acAlignExecute(QAction *action);
    void acMarkerExecute();
    void cbFontChange();
    void seFontSizeChange();
    void cbColorChange();
    void dreDescriptionSelectionChange();
    void acStayOnTopExecute();
    void acStandardSizeExecute();
    void acStandardPositionExecute();

    void ReadSettings();
    void WriteSettings();

protected:
    // The window's command shortcuts win over the keys a control would take
    // for itself (Ctrl+Ins is copy in a line edit, Ctrl+Del deletes a word).
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // The window's own dialogs and panels reach its components as the
    // form's code does.
    friend class TDescriptionSearch;
    friend class TfmOptions;

    // Tests find these by their object names, as a user finds them by sight.
    platform::TAppEvents *aeMain;
    platform::TDataSourceBridge *dsDictBridge;
    platform::THintBox HintBox1;
    QObject *alMain; // parent of every command
    // Every native text of the window is bound to it, so a language switch
    // re-translates the window; the caption (the dictionary's name) is not.
    TTranslator *trMain;
    TAutoReplaceCommands *arMain;
    // The description search and the search indexes it keeps.
    TDescriptionSearch *paTextSearch = nullptr;

    // --- commands
    QAction *acAdd, *acEdit, *acSave, *acCancel, *acDelete, *acExit;
    QAction *acBold, *acItalic, *acUnderLine, *acLeftAlign, *acCenterAlign, *acRightAlign, *acMarker;
    QAction *acStayOnTop, *acStandardSize, *acStandardPosition, *acOptions;
    QAction *acCut, *acCopy, *acPaste, *acSelectAll;
    QActionGroup *alignGroup;
    QAction *miReadOnly, *miStayOnTop;
    QAction *acImport, *acExport, *acAbout;

    // --- visual components
    QMenuBar *mmMain;
    QMenu *miFile, *miEditMenu, *miFormat, *miService, *miWindow, *miHelp;
    TLanguageMenu *miLanguage;
    QMenu *pmMain;
    QWidget *SpeedBar;
    QToolButton *siAdd, *siEdit, *siSave, *siCancel, *siDelete;
    QToolButton *siBold, *siItalic, *siUnderline, *siLeftAlign, *siCenterAlign, *siRightALign, *siMarker;
    QFontComboBox *cbFont;
    QSpinBox *seFontSize;
    QComboBox *cbColor;
    QFrame *paSearch;
    platform::TLookupEdit *edSearch;
    QSplitter *Splitter1;
    QFrame *paWords;
    platform::TDBGrid *dgWords;
    platform::TDBNavigator *dnDict;
    QFrame *paDescription;
    platform::TDBRichEdit *dreDescription;

    void CreateActions();
    void CreateMenus();
    void CreateSpeedBar();
    void CreateClientArea();
    void FormCreate();
    void FormShow();
    // Runs a handler through aeMain.
    void Guarded(void (TfmMain::*handler)());
    // caption and hint are native texts, bound to trMain.
    QAction *NewAction(const char *name, const char *caption, const char *hint, const QKeySequence &shortcut);
    // A menu item's caption padded with spaces, while the speed bar button
    // keeps the plain caption.
    void MenuCaption(QAction *action, const char *plain, const char *padded);
    // Character formats go to the selection, or to the text typed next.
    void MergeTargetFormat(const QTextCharFormat &format);
    void ReturnToText();
    bool Editing() const;

    QString programDir_;
    QString dataDir_;
    std::unique_ptr<platform::TIniFile> settings_;
    bool placedAtStart_ = false;
    bool shown_ = false;
    bool syncingFormat_ = false;
};
