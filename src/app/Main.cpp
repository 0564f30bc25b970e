/*
 * Builds the main dictionary window and ties its controls to two tables. The constructor takes
 * ownership of the tables, creates the translator, then commands, menus and the client area, and
 * ends with FormCreate, which opens the data. Word grid, search box, navigator and description
 * editor share the source dsDict, so moving in one moves the record seen by the others. User
 * commands travel from a QAction through a guard to a handler method, and captions travel through
 * trMain so that a language switch can renew them. The creation order matters because each stage
 * uses objects made by the one before.
 */
#include "app/Main.h"

#include "app/About.h"
#include "app/AppPaths.h"
#include "app/AutoComplete.h"
#include "app/AutoReplace.h"
#include "app/DescriptionSearch.h"
#include "app/Export.h"
#include "app/Import.h"
#include "app/Language.h"
#include "app/Messages.h"
#include "app/Translation.h"
#include "app/RtfReader.h"
#include "app/RtfWriter.h"
#include "widgets/Glyphs.h"
#include "widgets/MessageBox.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

// Stays empty until the last lines of FormCreate fill it, so code that runs earlier during the
// window's construction can't rely on it.
QString LanguageFilePath;

namespace {

// The size box moves only by its arrows, never by typed digits.
class TSizeSpinEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // Lets through only the stepping keys and the two Tab keys. Everything else is ignored rather
    // than swallowed, so the key event goes on to the parent widget. Pressing "5" therefore leaves
    // the value as it was, while Page Up still steps through QSpinBox's own handling.
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            QSpinBox::keyPressEvent(event);
            return;
        default:
            event->ignore();
        }
    }
};

// The parent owns the frame. The name is decoded as Latin-1, so it has to stay plain ASCII like
// the other object names here.
QFrame *Panel(QWidget *parent, const char *name)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return panel;
}

// The button takes its icon, tool tip, enabled state and check mark from the action, so the
// handlers need to update the action alone. Without focus on click, pressing Bold leaves the
// keyboard focus and the selection in the description editor.
QToolButton *SpeedItem(QWidget *bar, const char *name, QAction *action)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(QString::fromLatin1(name));
    button->setDefaultAction(action);
    button->setAutoRaise(true);
    button->setFixedSize(24, 23);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

struct TNamedColor {
    const char *Name;
    QColor Color;
};
// The position in this table is the item's index in cbColor. CreateSpeedBar adds the colours from
// here with empty texts and then supplies the names as a separate list, so both lists must keep
// the same length and order: index 9 is QColor(255, 0, 0) here and "Красный" there.
const TNamedColor kColors[] = {
    {"Черный", QColor(0, 0, 0)},        {"Малиновый", QColor(128, 0, 0)},       {"Зеленый", QColor(0, 128, 0)},
    {"Оливковый", QColor(128, 128, 0)}, {"Темно-синий", QColor(0, 0, 128)},     {"Сиреневый", QColor(128, 0, 128)},
    {"Бирюзовый", QColor(0, 128, 128)}, {"Темно-серый", QColor(128, 128, 128)}, {"Светло-серый", QColor(192, 192, 192)},
    {"Красный", QColor(255, 0, 0)},     {"Салатовый", QColor(0, 255, 0)},       {"Желтый", QColor(255, 255, 0)},
    {"Синий", QColor(0, 0, 255)},       {"Розовый", QColor(255, 0, 255)},       {"Голубой", QColor(0, 255, 255)},
    {"Белый", QColor(255, 255, 255)},
};

// Fills a 16 by 12 pixmap with the colour. QPixmap needs a running QGuiApplication, so this can't
// be called from a static initialiser.
QIcon Swatch(const QColor &color)
{
    QPixmap p(16, 12);
    p.fill(color);
    return QIcon(p);
}

} // namespace

// The members are initialised in the order Main.h declares them: tables first, then the two
// references into it, then the sources that point at those references. Moving tables below them in
// the class would make the references read an empty pointer.
TfmMain::TfmMain(std::unique_ptr<TMainTables> tablesIn, const QString &programDir, QWidget *parent)
    : QMainWindow(parent), tables(std::move(tablesIn)), taDict(tables->Dict()), taAutoComlete(tables->AutoComplete()),
      dsDict(&taDict), dsAutoComplete(&taAutoComlete), programDir_(programDir)
{
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Vantor Dictionery"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    resize(441, 318);
    dsDict.Name = "dsDict";
    dsAutoComplete.Name = "dsAutoComplete";
    aeMain = new platform::TAppEvents(this);
    aeMain->setObjectName(QStringLiteral("aeMain"));
    // Set before any command exists, so errors from the handlers already have a receiver when the
    // first one runs.
    aeMain->OnException = [this](const std::exception &e) { aeMainException(e); };
    // First of all, so that every text bound below follows the language.
    trMain = new TTranslator(*this);
    trMain->setObjectName(QStringLiteral("trMain"));

    CreateActions();
    CreateMenus();
    CreateClientArea();
    // Needs the description editor, so it comes after CreateClientArea. Its action can join the
    // menu only now, and it is inserted before acOptions, which puts it at the top of miService.
    arMain = new TAutoReplaceCommands(*this, dsAutoComplete, tables->RowReader(taAutoComlete), *dreDescription,
                                      platform::GlyphIcon(platform::TGlyph::AutoReplace));
    arMain->setObjectName(QStringLiteral("arMain"));
    miService->insertAction(acOptions, arMain->acAutoComplete);

    // Connected before FormCreate opens the tables, so state changes caused by opening them can
    // already reach dsDictStateChange.
    dsDictBridge = new platform::TDataSourceBridge(dsDict, this);
    dsDictBridge->setObjectName(QStringLiteral("dsDictBridge"));
    connect(dsDictBridge, &platform::TDataSourceBridge::stateChanged, this, [this] { dsDictStateChange(); });
    taDict.BeforeDelete = [this](platform::TDataSet &ds) { taDictBeforeDelete(ds); };
    // A saved word must survive a crash: the exclusive tables would keep it
    // in memory until close.
    auto flush = [this](platform::TDataSet &ds) { tables->FlushBuffers(ds); };
    // One lambda serves both tables because the data set that fired the event is passed in, and
    // only that one is flushed. Deletions are flushed as well as posts, otherwise a removed word
    // could come back after a crash.
    taDict.AfterPost = flush;
    taDict.AfterDelete = flush;
    taAutoComlete.AfterPost = flush;
    taAutoComlete.AfterDelete = flush;
    BindAutoCompleteTable(taAutoComlete, nullptr);

    // Runs once every control, command and table hook is in place. paTextSearch is still null
    // during this call, although dsDictStateChange is already being run from it.
    FormCreate();
    paTextSearch = new TDescriptionSearch(*this);
    // The filter sits on the application, so it sees the events of every widget, those of dialogs
    // included. eventFilter does the narrowing to this window.
    qApp->installEventFilter(this);
}

// Qt sends ShortcutOverride to the focused control before it tries shortcuts, and a control that
// accepts it keeps the key. Returning true here stops the event before the control can do so. With
// the cursor in the search box, Ctrl+Ins matches acAdd and adds a word; while acAdd is disabled
// the scan skips it and the line edit gets its usual copy key.
bool TfmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Dialogs, message boxes and open menus are windows of their own, so their keys aren't
    // touched.
    if (!widget || widget->window() != this)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    // Covers the actions made by NewAction, which are direct children of alMain. The clipboard
    // actions belong to pmMain and so stay out of this scan.
    for (QAction *a : alMain->findChildren<QAction *>(Qt::FindDirectChildrenOnly)) {
        if (!a->isEnabled() || a->shortcutContext() != Qt::WindowShortcut)
            continue;
        for (const QKeySequence &s : a->shortcuts())
            if (s == pressed)
                return true; // not offered to the control: the shortcut fires
    }
    return false;
}

// Members such as dsDict and tables are destroyed before the QObject base deletes the child
// widgets, so leaving the controls to Qt's normal clean-up would let them outlive their data. The
// connections are cut first, since deleting a control may emit signals such as a selection change.
// The bridge is also a child of the window and watches dsDict, so it is deleted by hand for the
// same reason.
TfmMain::~TfmMain()
{
    // The controls' data links go before the sources and tables they watch,
    // and none of them may call back into a half-destroyed window.
    for (QObject *child : centralWidget()->findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
    delete takeCentralWidget();
    delete dsDictBridge;
}

// Creates a command as a child of alMain, which is what makes eventFilter find it, so alMain and
// trMain must exist first. A null hint binds no tool tip, and an empty shortcut sets none. The
// name is a fixed Latin-1 identifier, while caption and hint are texts handed to the translator.
QAction *TfmMain::NewAction(const char *name, const char *caption, const char *hint, const QKeySequence &shortcut)
{
    auto *a = new QAction(alMain);
    a->setObjectName(QString::fromLatin1(name));
    trMain->Caption(a, caption);
    if (hint)
        trMain->Bind(a, hint, [a](const QString &t) {
            a->setToolTip(t);
            a->setStatusTip(t);
        });
    if (!shortcut.isEmpty())
        a->setShortcut(shortcut);
    // Attaching the action to the window itself makes its shortcut work throughout the window,
    // whether or not a menu or a visible button shows it.
    addAction(a);
    return a;
}

// QAction derives its icon text from the text unless one is set. Setting it explicitly keeps the
// padding spaces out of what the tool button uses. Both are bound to trMain, so the split survives
// a language switch.
void TfmMain::MenuCaption(QAction *action, const char *plain, const char *padded)
{
    trMain->Bind(action, plain, [action](const QString &t) { action->setIconText(t); });
    trMain->Caption(action, padded);
}

// Fits handlers without parameters only. One that needs an argument, such as acAlignExecute, calls
// TAppEvents::Guard with its own lambda.
void TfmMain::Guarded(void (TfmMain::*handler)())
{
    platform::TAppEvents::Guard([this, handler] { (this->*handler)(); });
}

void TfmMain::CreateActions()
{
    using platform::GlyphIcon;
    using platform::TGlyph;
    alMain = new QObject(this);
    alMain->setObjectName(QStringLiteral("alMain"));

    acAdd = NewAction("acAdd", "Добавить", "Добавить слово", QKeySequence(Qt::CTRL | Qt::Key_Insert));
    acEdit = NewAction("acEdit", "Изменить", "Изменить слово", QKeySequence(Qt::CTRL | Qt::Key_Return));
    // NewAction takes a single shortcut, so this replaces it with a list holding both
    // Qt::Key_Return and Qt::Key_Enter, which Qt treats as different keys.
    acEdit->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    acSave = NewAction("acSave", "Сохранить", "Сохранить слово", QKeySequence(Qt::CTRL | Qt::Key_S));
    acCancel = NewAction("acCancel", "Отмена", "Отмена изменений в слове", QKeySequence(Qt::Key_Escape));
    acDelete = NewAction("acDelete", "Удалить", "Удалить слово", QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // The object name is miExit, not the member's name, and lookups by object name must use it;
    // the size, position, options, import, export and about commands differ in the same way. The
    // padding can sit directly in the caption because no speed bar button shows this command.
    acExit = NewAction("miExit", "Выход                   ", "Выход из программы", QKeySequence(Qt::ALT | Qt::Key_X));
    acAdd->setIcon(GlyphIcon(TGlyph::Add));
    acEdit->setIcon(GlyphIcon(TGlyph::Edit));
    acSave->setIcon(GlyphIcon(TGlyph::Save));
    acCancel->setIcon(GlyphIcon(TGlyph::Cancel));
    acDelete->setIcon(GlyphIcon(TGlyph::Delete));
    connect(acAdd, &QAction::triggered, this, [this] { Guarded(&TfmMain::acAddExecute); });
    connect(acEdit, &QAction::triggered, this, [this] { Guarded(&TfmMain::acEditExecute); });
    connect(acSave, &QAction::triggered, this, [this] { Guarded(&TfmMain::acSaveExecute); });
    connect(acCancel, &QAction::triggered, this, [this] { Guarded(&TfmMain::acCancelExecute); });
    connect(acDelete, &QAction::triggered, this, [this] { Guarded(&TfmMain::acDeleteExecute); });
    // Goes through close() rather than quitting the application, so closeEvent runs just as it
    // does for the title bar button.
    connect(acExit, &QAction::triggered, this, &QWidget::close);

    acBold = NewAction("acBold", "Жирный", "Жирный шрифт", QKeySequence(Qt::CTRL | Qt::Key_B));
    acItalic = NewAction("acItalic", "Курсив", "Курсивный шрифт", QKeySequence(Qt::CTRL | Qt::Key_I));
    acUnderLine = NewAction("acUnderLine", "Подчеркнутый", "Подчеркнутый шрифт", QKeySequence(Qt::CTRL | Qt::Key_U));
    acLeftAlign =
        NewAction("acLeftAlign", "По левому краю", "Выравнивание по левому краю", QKeySequence(Qt::CTRL | Qt::Key_L));
    acCenterAlign =
        NewAction("acCenterAlign", "По центру", "Выравнивание по центру", QKeySequence(Qt::CTRL | Qt::Key_E));
    acRightAlign = NewAction("acRightAlign", "По правому краю", "Выравнивание по правому краю",
                             QKeySequence(Qt::CTRL | Qt::Key_R));
    acMarker = NewAction("acMarker", "Маркер", "Маркер", QKeySequence(Qt::CTRL | Qt::Key_M));
    acStayOnTop =
        NewAction("acStayOnTop", "Поверх остальных", "Поверх остальных окон", QKeySequence(Qt::CTRL | Qt::Key_W));
    // The tags of the alignment commands are the alignment codes.
    acLeftAlign->setData(0);
    // Right is 1 and centre is 2, although the menu and the speed bar show centre before right.
    // The code must therefore be read from the action's data, never worked out from its position.
    acRightAlign->setData(1);
    acCenterAlign->setData(2);
    for (QAction *a : {acBold, acItalic, acUnderLine, acLeftAlign, acCenterAlign, acRightAlign, acMarker, acStayOnTop})
        a->setCheckable(true);
    alignGroup = new QActionGroup(this);
    alignGroup->setObjectName(QStringLiteral("alignGroup"));
    // Checking one alignment unchecks the other two, and clicking the checked one leaves it
    // checked, so exactly one is on from the setChecked call below onwards.
    alignGroup->setExclusive(true);
    for (QAction *a : {acLeftAlign, acCenterAlign, acRightAlign})
        alignGroup->addAction(a);
    acLeftAlign->setChecked(true);
    acBold->setIcon(GlyphIcon(TGlyph::Bold));
    acItalic->setIcon(GlyphIcon(TGlyph::Italic));
    acUnderLine->setIcon(GlyphIcon(TGlyph::Underline));
    acLeftAlign->setIcon(GlyphIcon(TGlyph::LeftAlign));
    acCenterAlign->setIcon(GlyphIcon(TGlyph::CenterAlign));
    acRightAlign->setIcon(GlyphIcon(TGlyph::RightAlign));
    acMarker->setIcon(GlyphIcon(TGlyph::Marker));
    acStayOnTop->setIcon(GlyphIcon(TGlyph::StayOnTop));
    // A menu item with a picture shows no check mark (the style only frames
    // the picture), and this one lives in the menu alone.
    acStayOnTop->setIconVisibleInMenu(false);
    // The triggered signal comes from a user's click or shortcut and not from setChecked, so code
    // can adjust a check mark without running the command. Connecting to toggled instead would
    // lose that distinction.
    connect(acBold, &QAction::triggered, this, [this] { Guarded(&TfmMain::acBoldExecute); });
    connect(acItalic, &QAction::triggered, this, [this] { Guarded(&TfmMain::acItalicExecute); });
    connect(acUnderLine, &QAction::triggered, this, [this] { Guarded(&TfmMain::acUnderLineExecute); });
    for (QAction *a : {acLeftAlign, acCenterAlign, acRightAlign})
        connect(a, &QAction::triggered, this,
                [this, a] { platform::TAppEvents::Guard([this, a] { acAlignExecute(a); }); });
    connect(acMarker, &QAction::triggered, this, [this] { Guarded(&TfmMain::acMarkerExecute); });
    connect(acStayOnTop, &QAction::triggered, this, [this] { Guarded(&TfmMain::acStayOnTopExecute); });
    // A second pointer to the same action, not a separate menu item, so a change made through
    // either name shows in both.
    miStayOnTop = acStayOnTop;

    acStandardSize = NewAction("miStandardSize", "Стандартный размер", nullptr, {});
    acStandardPosition = NewAction("miStandardPosition", "Стандартное положение", nullptr, {});
    connect(acStandardSize, &QAction::triggered, this, [this] { Guarded(&TfmMain::acStandardSizeExecute); });
    connect(acStandardPosition, &QAction::triggered, this, [this] { Guarded(&TfmMain::acStandardPositionExecute); });

    acOptions = NewAction("miOptions", "Параметры...", nullptr, {});
    connect(acOptions, &QAction::triggered, this, [this] { Guarded(&TfmMain::acOptionsExecute); });
    miReadOnly = NewAction("miReadOnly", "Только чтение", nullptr, {});
    miReadOnly->setCheckable(true);
    // Matches the controls, as CreateClientArea makes both the grid and the description editor
    // read-only. Change all three together if the starting state changes.
    miReadOnly->setChecked(true);
    connect(miReadOnly, &QAction::triggered, this, [this] { Guarded(&TfmMain::miReadOnlyClick); });

    acImport = NewAction("miImport", "Импорт…", nullptr, {});
    acExport = NewAction("miExport", "Экспорт…", nullptr, {});
    acAbout = NewAction("miAbout", "О программе...", nullptr, {});
    connect(acImport, &QAction::triggered, this, [this] { Guarded(&TfmMain::acImportExecute); });
    connect(acExport, &QAction::triggered, this, [this] { Guarded(&TfmMain::acExportExecute); });
    connect(acAbout, &QAction::triggered, this, [this] { Guarded(&TfmMain::acAboutExecute); });
}

void TfmMain::CreateMenus()
{
    mmMain = menuBar();
    mmMain->setObjectName(QStringLiteral("mmMain"));
    // The menus are created without a title, and trMain->Caption supplies it. The help menu is the
    // exception: its "?" is the same in each language and isn't bound.
    miFile = mmMain->addMenu(QString());
    miFile->setObjectName(QStringLiteral("miFile"));
    trMain->Caption(miFile, "Файл");
    miFile->addAction(acImport);
    miFile->addAction(acExport);
    miFile->addSeparator();
    miFile->addAction(acExit);

    // The menu shows the padded captions; the speed bar keeps the plain ones.
    miEditMenu = mmMain->addMenu(QString());
    miEditMenu->setObjectName(QStringLiteral("miEdit"));
    trMain->Caption(miEditMenu, "Правка");
    miEditMenu->addAction(acCancel);
    miEditMenu->addSeparator();
    MenuCaption(acAdd, "Добавить", "Добавить                    ");
    miEditMenu->addAction(acAdd);
    miEditMenu->addAction(acEdit);
    miEditMenu->addAction(acSave);
    miEditMenu->addSeparator();
    miEditMenu->addAction(acDelete);

    miFormat = mmMain->addMenu(QString());
    miFormat->setObjectName(QStringLiteral("miFormat"));
    trMain->Caption(miFormat, "Формат");
    MenuCaption(acBold, "Жирный", "Жирный                            ");
    MenuCaption(acUnderLine, "Подчеркнутый", "Подчеркнутый          ");
    miFormat->addAction(acBold);
    miFormat->addAction(acItalic);
    miFormat->addAction(acUnderLine);
    miFormat->addSeparator();
    miFormat->addAction(acLeftAlign);
    miFormat->addAction(acCenterAlign);
    miFormat->addAction(acRightAlign);
    miFormat->addSeparator();
    miFormat->addAction(acMarker);

    miService = mmMain->addMenu(QString());
    miService->setObjectName(QStringLiteral("miService"));
    trMain->Caption(miService, "Сервис");
    miService->addAction(acOptions);
    miService->addSeparator();
    miService->addAction(miReadOnly);
    miService->addSeparator();
    miLanguage = AddLanguageMenu(*miService, platform::GlyphIcon(platform::TGlyph::Russian),
                                 platform::GlyphIcon(platform::TGlyph::English));

    miWindow = mmMain->addMenu(QString());
    miWindow->setObjectName(QStringLiteral("miWindow"));
    trMain->Caption(miWindow, "Окно");
    miWindow->addAction(acStayOnTop);
    miWindow->addAction(acStandardSize);
    miWindow->addAction(acStandardPosition);

    miHelp = mmMain->addMenu(QStringLiteral("?"));
    miHelp->setObjectName(QStringLiteral("miHelp"));
    miHelp->addAction(acAbout);

    // These four actions are made by the popup menu itself instead of NewAction, so they are
    // neither children of alMain nor attached to the window. CreateClientArea adds them to the
    // editor and connects them.
    pmMain = new QMenu(this);
    pmMain->setObjectName(QStringLiteral("pmMain"));
    acCut = pmMain->addAction(platform::GlyphIcon(platform::TGlyph::Cut), QString());
    acCopy = pmMain->addAction(platform::GlyphIcon(platform::TGlyph::Copy), QString());
    acPaste = pmMain->addAction(platform::GlyphIcon(platform::TGlyph::Paste), QString());
    acSelectAll = pmMain->addAction(QString());
    for (auto [action, name] : {std::pair{acCut, "acCut"}, std::pair{acCopy, "acCopy"}, std::pair{acPaste, "acPaste"},
                                std::pair{acSelectAll, "acSelectAll"}})
        action->setObjectName(QString::fromLatin1(name));
    trMain->Caption(acCut, "Вырезать");
    trMain->Caption(acCopy, "Копировать");
    trMain->Caption(acPaste, "Вставить");
    trMain->Caption(acSelectAll, "Выделить все");
    acCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    acCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    acPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    acSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // The editor handles these keys itself; the menu only shows them.
    for (QAction *a : {acCut, acCopy, acPaste, acSelectAll})
        a->setShortcutContext(Qt::WidgetShortcut);
}

void TfmMain::CreateSpeedBar()
{
    // Becomes a child of the central widget, so setCentralWidget must have been called before this
    // method runs.
    SpeedBar = new QWidget(centralWidget());
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    // The callback ignores the text it is given and translates both names anew, because the
    // property holds the whole list and has to be replaced as one value.
    trMain->Bind(SpeedBar, "Главная", [this](const QString &) {
        SpeedBar->setProperty("sections", QStringList{Translate("Главная"), Translate("Формат")});
    });
    SpeedBar->setFixedHeight(50);
    auto *rows = new QVBoxLayout(SpeedBar);
    rows->setContentsMargins(3, 1, 3, 1);
    rows->setSpacing(1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    siAdd = SpeedItem(SpeedBar, "siAdd", acAdd);
    siEdit = SpeedItem(SpeedBar, "siEdit", acEdit);
    siSave = SpeedItem(SpeedBar, "siSave", acSave);
    siCancel = SpeedItem(SpeedBar, "siCancel", acCancel);
    siDelete = SpeedItem(SpeedBar, "siDelete", acDelete);
    siBold = SpeedItem(SpeedBar, "siBold", acBold);
    siItalic = SpeedItem(SpeedBar, "siItalic", acItalic);
    siUnderline = SpeedItem(SpeedBar, "siUnderline", acUnderLine);
    siLeftAlign = SpeedItem(SpeedBar, "siLeftAlign", acLeftAlign);
    siCenterAlign = SpeedItem(SpeedBar, "siCenterAlign", acCenterAlign);
    siRightALign = SpeedItem(SpeedBar, "siRightALign", acRightAlign);
    siMarker = SpeedItem(SpeedBar, "siMarker", acMarker);
    for (QToolButton *b : {siAdd, siEdit, siSave, siCancel, siDelete, siBold, siItalic, siUnderline, siLeftAlign,
                           siCenterAlign, siRightALign, siMarker})
        buttons->addWidget(b);
    buttons->addStretch();
    rows->addLayout(buttons);

    auto *controls = new QHBoxLayout;
    controls->setSpacing(3);
    cbFont = new QFontComboBox(SpeedBar);
    cbFont->setObjectName(QStringLiteral("cbFont"));
    cbFont->setFixedWidth(145);
    trMain->Hint(cbFont, "Шрифт выделенного текста");
    // QFontComboBox is editable by default. Turning that off limits the choice to the listed
    // fonts.
    cbFont->setEditable(false);
    seFontSize = new TSizeSpinEdit(SpeedBar);
    seFontSize->setObjectName(QStringLiteral("seFontSize"));
    seFontSize->setFixedWidth(68);
    // A new QSpinBox holds 0, so setting the range already lifts it to 8. The signal is connected
    // further down, which keeps this set-up from running seFontSizeChange.
    seFontSize->setRange(8, 72);
    seFontSize->setValue(8);
    trMain->Hint(seFontSize, "Размер шрифта выделенного текста");
    cbColor = new QComboBox(SpeedBar);
    cbColor->setObjectName(QStringLiteral("cbColor"));
    cbColor->setFixedWidth(127);
    trMain->Hint(cbColor, "Цвет шрифта");
    // Each colour is stored as the item's user data, so it can be read back without parsing the
    // translated name, which changes with the language.
    for (const TNamedColor &c : kColors)
        cbColor->addItem(Swatch(c.Color), QString(), c.Color);
    trMain->Items(cbColor, {"Черный", "Малиновый", "Зеленый", "Оливковый", "Темно-синий", "Сиреневый", "Бирюзовый",
                            "Темно-серый", "Светло-серый", "Красный", "Салатовый", "Желтый", "Синий", "Розовый",
                            "Голубой", "Белый"});
    for (QWidget *w :
         {static_cast<QWidget *>(cbFont), static_cast<QWidget *>(seFontSize), static_cast<QWidget *>(cbColor)}) {
        // Tab passes over the three boxes, and only a click moves the focus into them.
        w->setFocusPolicy(Qt::ClickFocus);
        controls->addWidget(w);
    }
    controls->addStretch();
    rows->addLayout(controls);
    // The activated signal fires only when the user picks an item, so selecting one from code
    // doesn't run the handler. The spin box below has no such signal: valueChanged also fires on
    // setValue, so syncingFormat_ is checked to keep a value set from code from being applied to
    // the text as a new format.
    connect(cbFont, qOverload<int>(&QComboBox::activated), this, [this] { Guarded(&TfmMain::cbFontChange); });
    connect(seFontSize, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        if (!syncingFormat_)
            Guarded(&TfmMain::seFontSizeChange);
    });
    connect(cbColor, qOverload<int>(&QComboBox::activated), this, [this] { Guarded(&TfmMain::cbColorChange); });
    // An explicitly hidden child stays hidden when its window is shown, so the bar appears only
    // after a call that shows it.
    SpeedBar->hide();
}

void TfmMain::CreateClientArea()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // Hands ownership to the window and makes centralWidget() valid, which CreateSpeedBar relies
    // on just below.
    setCentralWidget(client);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    CreateSpeedBar();
    column->addWidget(SpeedBar);

    paSearch = Panel(client, "paSearch");
    paSearch->setFixedHeight(26);
    auto *searchRow = new QHBoxLayout(paSearch);
    searchRow->setContentsMargins(3, 3, 3, 2);
    edSearch = new platform::TLookupEdit(dsDict, "Word", paSearch);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    trMain->Hint(edSearch, "Поле для поиска слова в словаре");
    edSearch->setMinimumHeight(19);
    edSearch->resize(427, 21);
    searchRow->addWidget(edSearch);
    column->addWidget(paSearch);

    Splitter1 = new QSplitter(Qt::Horizontal, client);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);

    paWords = Panel(Splitter1, "paWords");
    auto *wordsColumn = new QVBoxLayout(paWords);
    wordsColumn->setContentsMargins(1, 1, 1, 1);
    wordsColumn->setSpacing(0);
    dgWords = new platform::TDBGrid(dsDict, "Word", paWords);
    dgWords->setObjectName(QStringLiteral("dgWords"));
    trMain->Hint(dgWords, "Поле для навигации по словам и их добавления и редактирования");
    dgWords->SetReadOnly(true);
    wordsColumn->addWidget(dgWords);
    dnDict = new platform::TDBNavigator(dsDict, paWords);
    dnDict->setObjectName(QStringLiteral("dnDict"));
    dnDict->setFixedHeight(21);
    const std::pair<platform::TNavigateButton, const char *> navigatorHints[] = {
        {platform::nbFirst, "На первую запись"},     {platform::nbPrevJump, "Перемотка назад"},
        {platform::nbPrior, "На предыдущую запись"}, {platform::nbNext, "На следующую запись"},
        {platform::nbNextJump, "Перемотка вперед"},  {platform::nbLast, "На последнюю запись"},
        {platform::nbBookmark, "Закладка"}};
    for (const auto &entry : navigatorHints) {
        // The lambda outlives this loop, since it runs again on a language switch, so it takes a
        // copy of the button code. Capturing entry by reference would leave it pointing into a
        // local array that is gone by then.
        const platform::TNavigateButton button = entry.first;
        trMain->Bind(dnDict, entry.second, [this, button](const QString &t) { dnDict->SetHint(button, t); });
    }
    // The short names of the four moves, for whoever reads the buttons out
    // (the buttons themselves show glyphs).
    const std::pair<platform::TNavigateButton, const char *> navigatorNames[] = {{platform::nbFirst, "Первая"},
                                                                                 {platform::nbPrior, "Предыдущая"},
                                                                                 {platform::nbNext, "Следующая"},
                                                                                 {platform::nbLast, "Последняя"}};
    for (const auto &entry : navigatorNames) {
        const platform::TNavigateButton button = entry.first;
        trMain->Bind(dnDict, entry.second,
                     [this, button](const QString &t) { dnDict->Button(button)->setAccessibleName(t); });
    }
    wordsColumn->addWidget(dnDict);

    paDescription = Panel(Splitter1, "paDescription");
    auto *descriptionColumn = new QVBoxLayout(paDescription);
    descriptionColumn->setContentsMargins(1, 1, 1, 1);
    dreDescription = new platform::TDBRichEdit(paDescription);
    dreDescription->setObjectName(QStringLiteral("dreDescription"));
    // The field holds RTF bytes, and these two functions convert them to a QTextDocument and back.
    // They are set before the source and field are attached, so the editor has both by the time a
    // record can reach it.
    dreDescription->SetCodec([](const QByteArray &bytes, QTextDocument &doc) { TRtfReader::Read(bytes, doc); },
                             [](const QTextDocument &doc) { return TRtfWriter::Write(doc); });
    dreDescription->SetDataSource(&dsDict);
    dreDescription->SetDataField("Description");
    dreDescription->SetPopupMenu(pmMain);
    dreDescription->setReadOnly(true);
    trMain->Hint(dreDescription, "Окно ввода перевода слова");
    for (QAction *a : {acCut, acCopy, acPaste, acSelectAll})
        dreDescription->addAction(a);
    // Cut and Paste change the text and go through the editor's own methods, whereas copy and
    // selectAll leave it unchanged and use the plain QTextEdit slots.
    connect(acCut, &QAction::triggered, this, [this] { dreDescription->Cut(); });
    connect(acCopy, &QAction::triggered, dreDescription, &QTextEdit::copy);
    connect(acPaste, &QAction::triggered, this, [this] { dreDescription->Paste(); });
    connect(acSelectAll, &QAction::triggered, dreDescription, &QTextEdit::selectAll);
    // Both signals are needed. Ctrl+B with nothing selected changes the format without moving the
    // cursor, and moving between a left-aligned and a centred paragraph in the same font changes
    // no character format. A move that changes both runs the handler twice, so it has to tolerate
    // repeats.
    connect(dreDescription, &QTextEdit::currentCharFormatChanged, this,
            [this] { Guarded(&TfmMain::dreDescriptionSelectionChange); });
    connect(dreDescription, &QTextEdit::cursorPositionChanged, this,
            [this] { Guarded(&TfmMain::dreDescriptionSelectionChange); });
    descriptionColumn->addWidget(dreDescription);

    // The word list is index 0 and the description index 1, and the stretch factors and sizes
    // below depend on that order. Extra width goes to the description alone, and the starting
    // split of 144 to 286 is about one to two.
    Splitter1->addWidget(paWords);
    Splitter1->addWidget(paDescription);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({144, 286});
    column->addWidget(Splitter1, 1);

    // Tag is read when the area is entered, not when the connection is made, so a value assigned
    // later takes effect without reconnecting.
    connect(edSearch, &platform::TLookupEdit::entered, this, [this] { InputAreaEnter(edSearch->Tag); });
    connect(dgWords, &platform::TDBGrid::entered, this, [this] { InputAreaEnter(dgWords->Tag); });
    connect(dreDescription, &platform::TDBRichEdit::entered, this, [this] { InputAreaEnter(dreDescription->Tag); });
}

// The data directory comes first because opening the tables and the error text both use it.
// dsDictStateChange is called once before the tables open and again at the end, so the commands
// match the state even if opening fails and no signal arrives.
void TfmMain::FormCreate()
{
    dataDir_ = DataDirectoryFor(programDir_);
    ReadSettings();
    dsDictStateChange();
    try {
        // Open can succeed and still return notes, each shown in a box of its own. An exception
        // derived from std::exception ends in an error message, and the rest of this method still
        // runs. The two-argument arg() there fills both placeholders in one pass, so a directory
        // name containing "%2" isn't mistaken for a placeholder.
        const QStringList notes = tables->Open(dataDir_);
        for (const QString &note : notes)
            platform::ShowMessageBox(this, note, Translate("Vantor Словарь"), platform::TMessageIcon::Information);
    } catch (const std::exception &e) {
        // Without its tables the window would look like an empty dictionary.
        ShowError(
            this,
            Translate(kCannotOpenDictionary).arg(QDir::toNativeSeparators(dataDir_), QString::fromStdString(e.what())));
    }
    // The grid and the search box each get a row reader from a separate call, made after the
    // attempt to open the tables.
    dgWords->SetRowReader(tables->RowReader(taDict));
    edSearch->SetRowReader(tables->RowReader(taDict));
    dsDictStateChange();
    HintBox1.Font = QFont(QStringLiteral("MS Serif"), 10);
    HintBox1.Color = Qt::black;
    HintBox1.Activate();
    // The name is appended without adding a separator, so programDir_ has to end with one for the
    // path to fall inside that directory.
    LanguageFilePath = programDir_ + QStringLiteral("Languages.mld");
    SetDictionaryFileName(LanguageFilePath);
}
