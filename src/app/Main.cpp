#include "app/Main.h"

#include "app/AppPaths.h"
#include "app/RtfReader.h"
#include "app/RtfWriter.h"
#include "platform/ui/Glyphs.h"
#include "platform/ui/MessageBox.h"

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

QString LanguageFilePath;

namespace {

// The size box moves only by its arrows, never by typed digits.
class TSizeSpinEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    void keyPressEvent(QKeyEvent *event) override {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: QSpinBox::keyPressEvent(event); return;
        default: event->ignore();
        }
    }
};

QFrame *Panel(QWidget *parent, const char *name) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return panel;
}

QToolButton *SpeedItem(QWidget *bar, const char *name, QAction *action) {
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
    const char *name;
    QColor color;
};
const TNamedColor kColors[] = {
    {QT_TRANSLATE_NOOP("TfmMain", "Черный"), QColor(0, 0, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Малиновый"), QColor(128, 0, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Зеленый"), QColor(0, 128, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Оливковый"), QColor(128, 128, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Темно-синий"), QColor(0, 0, 128)},
    {QT_TRANSLATE_NOOP("TfmMain", "Сиреневый"), QColor(128, 0, 128)},
    {QT_TRANSLATE_NOOP("TfmMain", "Бирюзовый"), QColor(0, 128, 128)},
    {QT_TRANSLATE_NOOP("TfmMain", "Темно-серый"), QColor(128, 128, 128)},
    {QT_TRANSLATE_NOOP("TfmMain", "Светло-серый"), QColor(192, 192, 192)},
    {QT_TRANSLATE_NOOP("TfmMain", "Красный"), QColor(255, 0, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Салатовый"), QColor(0, 255, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Желтый"), QColor(255, 255, 0)},
    {QT_TRANSLATE_NOOP("TfmMain", "Синий"), QColor(0, 0, 255)},
    {QT_TRANSLATE_NOOP("TfmMain", "Розовый"), QColor(255, 0, 255)},
    {QT_TRANSLATE_NOOP("TfmMain", "Голубой"), QColor(0, 255, 255)},
    {QT_TRANSLATE_NOOP("TfmMain", "Белый"), QColor(255, 255, 255)},
};

QIcon Swatch(const QColor &color) {
    QPixmap p(16, 12);
    p.fill(color);
    return QIcon(p);
}

} // namespace

TfmMain::TfmMain(std::unique_ptr<TMainTables> tablesIn, const QString &programDir, QWidget *parent)
    : QMainWindow(parent), tables(std::move(tablesIn)), taDict(tables->Dict()), taAutoComlete(tables->AutoComplete()),
      dsDict(&taDict), dsAutoComplete(&taAutoComlete), programDir_(programDir) {
    setObjectName(QStringLiteral("fmMain"));
    setWindowTitle(QStringLiteral("Vantor Dictionery"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    resize(441, 318);
    dsDict.Name = "dsDict";
    dsAutoComplete.Name = "dsAutoComplete";
    aeMain = new platform::TAppEvents(this);
    aeMain->setObjectName(QStringLiteral("aeMain"));
    aeMain->OnException = [this](const std::exception &e) { aeMainException(e); };

    CreateActions();
    CreateMenus();
    CreateClientArea();

    dsDictBridge = new platform::TDataSourceBridge(dsDict, this);
    connect(dsDictBridge, &platform::TDataSourceBridge::stateChanged, this, [this] { dsDictStateChange(); });
    taDict.BeforeDelete = [this](platform::TDataSet &ds) { taDictBeforeDelete(ds); };
    // A saved word must survive a crash: the exclusive tables would keep it
    // in memory until close.
    auto flush = [this](platform::TDataSet &ds) { tables->FlushBuffers(ds); };
    taDict.AfterPost = flush;
    taDict.AfterDelete = flush;
    taAutoComlete.AfterPost = flush;
    taAutoComlete.AfterDelete = flush;

    FormCreate();
    qApp->installEventFilter(this);
}

bool TfmMain::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this) return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QKeySequence pressed(key->keyCombination());
    for (QAction *a : alMain->findChildren<QAction *>(Qt::FindDirectChildrenOnly)) {
        if (!a->isEnabled() || a->shortcutContext() != Qt::WindowShortcut) continue;
        for (const QKeySequence &s : a->shortcuts())
            if (s == pressed) return true; // not offered to the control: the shortcut fires
    }
    return false;
}

TfmMain::~TfmMain() {
    // The controls' data links go before the sources and tables they watch,
    // and none of them may call back into a half-destroyed window.
    for (QObject *child : centralWidget()->findChildren<QObject *>()) disconnect(child, nullptr, this, nullptr);
    delete takeCentralWidget();
    delete dsDictBridge;
}

QAction *TfmMain::NewAction(const char *name, const QString &caption, const QString &hint,
                            const QKeySequence &shortcut) {
    auto *a = new QAction(caption, alMain);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(hint);
    a->setStatusTip(hint);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    addAction(a);
    return a;
}

void TfmMain::Guarded(void (TfmMain::*handler)()) {
    platform::TAppEvents::Guard([this, handler] { (this->*handler)(); });
}

void TfmMain::CreateActions() {
    using platform::GlyphIcon;
    using platform::TGlyph;
    alMain = new QObject(this);
    alMain->setObjectName(QStringLiteral("alMain"));

    acAdd = NewAction("acAdd", tr("Добавить"), tr("Добавить слово"), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    acEdit = NewAction("acEdit", tr("Изменить"), tr("Изменить слово"), QKeySequence(Qt::CTRL | Qt::Key_Return));
    acEdit->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    acSave = NewAction("acSave", tr("Сохранить"), tr("Сохранить слово"), QKeySequence(Qt::CTRL | Qt::Key_S));
    acCancel = NewAction("acCancel", tr("Отмена"), tr("Отмена изменений в слове"), QKeySequence(Qt::Key_Escape));
    acDelete = NewAction("acDelete", tr("Удалить"), tr("Удалить слово"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    acExit = NewAction("miExit", tr("Выход                   "), tr("Выход из программы"),
                       QKeySequence(Qt::ALT | Qt::Key_X));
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
    connect(acExit, &QAction::triggered, this, &QWidget::close);

    acBold = NewAction("acBold", tr("Жирный"), tr("Жирный шрифт"), QKeySequence(Qt::CTRL | Qt::Key_B));
    acItalic = NewAction("acItalic", tr("Курсив"), tr("Курсивный шрифт"), QKeySequence(Qt::CTRL | Qt::Key_I));
    acUnderLine =
        NewAction("acUnderLine", tr("Подчеркнутый"), tr("Подчеркнутый шрифт"), QKeySequence(Qt::CTRL | Qt::Key_U));
    acLeftAlign = NewAction("acLeftAlign", tr("По левому краю"), tr("Выравнивание по левому краю"),
                            QKeySequence(Qt::CTRL | Qt::Key_L));
    acCenterAlign = NewAction("acCenterAlign", tr("По центру"), tr("Выравнивание по центру"),
                              QKeySequence(Qt::CTRL | Qt::Key_E));
    acRightAlign = NewAction("acRightAlign", tr("По правому краю"), tr("Выравнивание по правому краю"),
                             QKeySequence(Qt::CTRL | Qt::Key_R));
    acMarker = NewAction("acMarker", tr("Маркер"), tr("Маркер"), QKeySequence(Qt::CTRL | Qt::Key_M));
    acStayOnTop =
        NewAction("acStayOnTop", tr("Поверх остальных"), tr("Поверх остальных окон"), QKeySequence(Qt::CTRL | Qt::Key_W));
    // The tags of the alignment commands are the alignment codes.
    acLeftAlign->setData(0);
    acRightAlign->setData(1);
    acCenterAlign->setData(2);
    for (QAction *a : {acBold, acItalic, acUnderLine, acLeftAlign, acCenterAlign, acRightAlign, acMarker, acStayOnTop})
        a->setCheckable(true);
    alignGroup = new QActionGroup(this);
    alignGroup->setExclusive(true);
    for (QAction *a : {acLeftAlign, acCenterAlign, acRightAlign}) alignGroup->addAction(a);
    acLeftAlign->setChecked(true);
    acBold->setIcon(GlyphIcon(TGlyph::Bold));
    acItalic->setIcon(GlyphIcon(TGlyph::Italic));
    acUnderLine->setIcon(GlyphIcon(TGlyph::Underline));
    acLeftAlign->setIcon(GlyphIcon(TGlyph::LeftAlign));
    acCenterAlign->setIcon(GlyphIcon(TGlyph::CenterAlign));
    acRightAlign->setIcon(GlyphIcon(TGlyph::RightAlign));
    acMarker->setIcon(GlyphIcon(TGlyph::Marker));
    acStayOnTop->setIcon(GlyphIcon(TGlyph::StayOnTop));
    connect(acBold, &QAction::triggered, this, [this] { Guarded(&TfmMain::acBoldExecute); });
    connect(acItalic, &QAction::triggered, this, [this] { Guarded(&TfmMain::acItalicExecute); });
    connect(acUnderLine, &QAction::triggered, this, [this] { Guarded(&TfmMain::acUnderLineExecute); });
    for (QAction *a : {acLeftAlign, acCenterAlign, acRightAlign})
        connect(a, &QAction::triggered, this,
                [this, a] { platform::TAppEvents::Guard([this, a] { acAlignExecute(a); }); });
    connect(acMarker, &QAction::triggered, this, [this] { Guarded(&TfmMain::acMarkerExecute); });
    connect(acStayOnTop, &QAction::triggered, this, [this] { Guarded(&TfmMain::acStayOnTopExecute); });
    miStayOnTop = acStayOnTop;

    acStandardSize = NewAction("miStandardSize", tr("Стандартный размер"), QString(), {});
    acStandardPosition = NewAction("miStandardPosition", tr("Стандартное положение"), QString(), {});
    connect(acStandardSize, &QAction::triggered, this, [this] { Guarded(&TfmMain::acStandardSizeExecute); });
    connect(acStandardPosition, &QAction::triggered, this, [this] { Guarded(&TfmMain::acStandardPositionExecute); });

    acOptions = NewAction("miOptions", tr("Параметры..."), QString(), {});
    connect(acOptions, &QAction::triggered, this, [this] { Guarded(&TfmMain::acOptionsExecute); });
    miReadOnly = NewAction("miReadOnly", tr("Только чтение"), QString(), {});
    miReadOnly->setCheckable(true);
    miReadOnly->setChecked(true);
    connect(miReadOnly, &QAction::triggered, this, [this] { Guarded(&TfmMain::miReadOnlyClick); });
}

void TfmMain::CreateMenus() {
    mmMain = menuBar();
    mmMain->setObjectName(QStringLiteral("mmMain"));
    miFile = mmMain->addMenu(tr("Файл"));
    miFile->setObjectName(QStringLiteral("miFile"));
    miFile->addAction(acExit);

    // The menu shows the padded captions; the speed bar keeps the plain ones.
    miEditMenu = mmMain->addMenu(tr("Правка"));
    miEditMenu->setObjectName(QStringLiteral("miEdit"));
    miEditMenu->addAction(acCancel);
    miEditMenu->addSeparator();
    acAdd->setIconText(acAdd->text());
    acAdd->setText(tr("Добавить                    "));
    miEditMenu->addAction(acAdd);
    miEditMenu->addAction(acEdit);
    miEditMenu->addAction(acSave);
    miEditMenu->addSeparator();
    miEditMenu->addAction(acDelete);

    miFormat = mmMain->addMenu(tr("Формат"));
    miFormat->setObjectName(QStringLiteral("miFormat"));
    acBold->setIconText(acBold->text());
    acBold->setText(tr("Жирный                            "));
    acUnderLine->setIconText(acUnderLine->text());
    acUnderLine->setText(tr("Подчеркнутый          "));
    miFormat->addAction(acBold);
    miFormat->addAction(acItalic);
    miFormat->addAction(acUnderLine);
    miFormat->addSeparator();
    miFormat->addAction(acLeftAlign);
    miFormat->addAction(acCenterAlign);
    miFormat->addAction(acRightAlign);
    miFormat->addSeparator();
    miFormat->addAction(acMarker);

    miService = mmMain->addMenu(tr("Сервис"));
    miService->setObjectName(QStringLiteral("miService"));
    miService->addAction(acOptions);
    miService->addSeparator();
    miService->addAction(miReadOnly);

    miWindow = mmMain->addMenu(tr("Окно"));
    miWindow->setObjectName(QStringLiteral("miWindow"));
    miWindow->addAction(acStayOnTop);
    miWindow->addAction(acStandardSize);
    miWindow->addAction(acStandardPosition);

    pmMain = new QMenu(this);
    pmMain->setObjectName(QStringLiteral("pmMain"));
    acCut = pmMain->addAction(platform::GlyphIcon(platform::TGlyph::Cut), tr("Вырезать"));
    acCopy = pmMain->addAction(platform::GlyphIcon(platform::TGlyph::Copy), tr("Копировать"));
    acPaste = pmMain->addAction(platform::GlyphIcon(platform::TGlyph::Paste), tr("Вставить"));
    acSelectAll = pmMain->addAction(tr("Выделить все"));
    acCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    acCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    acPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    acSelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // The editor handles these keys itself; the menu only shows them.
    for (QAction *a : {acCut, acCopy, acPaste, acSelectAll}) a->setShortcutContext(Qt::WidgetShortcut);
}

void TfmMain::CreateSpeedBar() {
    SpeedBar = new QWidget(centralWidget());
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    SpeedBar->setProperty("sections", QStringList{tr("Главная"), tr("Формат")});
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
    cbFont->setToolTip(tr("Шрифт выделенного текста"));
    cbFont->setEditable(false);
    seFontSize = new TSizeSpinEdit(SpeedBar);
    seFontSize->setObjectName(QStringLiteral("seFontSize"));
    seFontSize->setFixedWidth(68);
    seFontSize->setRange(8, 72);
    seFontSize->setValue(8);
    seFontSize->setToolTip(tr("Размер шрифта выделенного текста"));
    cbColor = new QComboBox(SpeedBar);
    cbColor->setObjectName(QStringLiteral("cbColor"));
    cbColor->setFixedWidth(127);
    cbColor->setToolTip(tr("Цвет шрифта"));
    for (const TNamedColor &c : kColors) cbColor->addItem(Swatch(c.color), tr(c.name), c.color);
    for (QWidget *w : {static_cast<QWidget *>(cbFont), static_cast<QWidget *>(seFontSize),
                       static_cast<QWidget *>(cbColor)}) {
        w->setFocusPolicy(Qt::ClickFocus);
        controls->addWidget(w);
    }
    controls->addStretch();
    rows->addLayout(controls);
    connect(cbFont, qOverload<int>(&QComboBox::activated), this, [this] { Guarded(&TfmMain::cbFontChange); });
    connect(seFontSize, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
        if (!syncingFormat_) Guarded(&TfmMain::seFontSizeChange);
    });
    connect(cbColor, qOverload<int>(&QComboBox::activated), this, [this] { Guarded(&TfmMain::cbColorChange); });
    SpeedBar->hide();
}

void TfmMain::CreateClientArea() {
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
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
    edSearch->setToolTip(tr("Поле для поиска слова в словаре"));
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
    dgWords->setToolTip(tr("Поле для навигации по словам и их добавления и редактирования"));
    dgWords->SetReadOnly(true);
    wordsColumn->addWidget(dgWords);
    dnDict = new platform::TDBNavigator(dsDict, paWords);
    dnDict->setObjectName(QStringLiteral("dnDict"));
    dnDict->setFixedHeight(21);
    dnDict->SetHint(platform::nbFirst, tr("На первую запись"));
    dnDict->SetHint(platform::nbPrevJump, tr("Перемотка назад"));
    dnDict->SetHint(platform::nbPrior, tr("На предыдущую запись"));
    dnDict->SetHint(platform::nbNext, tr("На следующую запись"));
    dnDict->SetHint(platform::nbNextJump, tr("Перемотка вперед"));
    dnDict->SetHint(platform::nbLast, tr("На последнюю запись"));
    dnDict->SetHint(platform::nbBookmark, tr("Закладка"));
    wordsColumn->addWidget(dnDict);

    paDescription = Panel(Splitter1, "paDescription");
    auto *descriptionColumn = new QVBoxLayout(paDescription);
    descriptionColumn->setContentsMargins(1, 1, 1, 1);
    dreDescription = new platform::TDBRichEdit(paDescription);
    dreDescription->setObjectName(QStringLiteral("dreDescription"));
    dreDescription->SetCodec([](const QByteArray &bytes, QTextDocument &doc) { RtfReader::Read(bytes, doc); },
                             [](const QTextDocument &doc) { return RtfWriter::Write(doc); });
    dreDescription->SetDataSource(&dsDict);
    dreDescription->SetDataField("Description");
    dreDescription->SetPopupMenu(pmMain);
    dreDescription->setReadOnly(true);
    for (QAction *a : {acCut, acCopy, acPaste, acSelectAll}) dreDescription->addAction(a);
    connect(acCut, &QAction::triggered, this, [this] { dreDescription->Cut(); });
    connect(acCopy, &QAction::triggered, dreDescription, &QTextEdit::copy);
    connect(acPaste, &QAction::triggered, this, [this] { dreDescription->Paste(); });
    connect(acSelectAll, &QAction::triggered, dreDescription, &QTextEdit::selectAll);
    connect(dreDescription, &QTextEdit::currentCharFormatChanged, this,
            [this] { Guarded(&TfmMain::dreDescriptionSelectionChange); });
    connect(dreDescription, &QTextEdit::cursorPositionChanged, this,
            [this] { Guarded(&TfmMain::dreDescriptionSelectionChange); });
    descriptionColumn->addWidget(dreDescription);

    Splitter1->addWidget(paWords);
    Splitter1->addWidget(paDescription);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({144, 286});
    column->addWidget(Splitter1, 1);

    connect(edSearch, &platform::TLookupEdit::entered, this, [this] { InputAreaEnter(edSearch->Tag); });
    connect(dgWords, &platform::TDBGrid::entered, this, [this] { InputAreaEnter(dgWords->Tag); });
    connect(dreDescription, &platform::TDBRichEdit::entered, this, [this] { InputAreaEnter(dreDescription->Tag); });
}

void TfmMain::FormCreate() {
    dataDir_ = DataDirectoryFor(programDir_);
    ReadSettings();
    dsDictStateChange();
    try {
        const QStringList notes = tables->Open(dataDir_);
        for (const QString &note : notes)
            platform::ShowMessageBox(this, note, tr("Vantor Dictionery"), platform::TMessageIcon::Information);
    } catch (const std::exception &e) {
        // Without its tables the window would look like an empty dictionary.
        platform::ShowMessageBox(this,
                                 tr("Не удалось открыть словарь в папке %1.\n\n%2")
                                     .arg(QDir::toNativeSeparators(dataDir_), QString::fromStdString(e.what())),
                                 tr("Ошибка"), platform::TMessageIcon::Error);
    }
    dgWords->SetRowReader(tables->WordReader());
    edSearch->SetRowReader(tables->WordReader());
    dsDictStateChange();
    HintBox1.Font = QFont(QStringLiteral("MS Serif"), 10);
    HintBox1.Color = Qt::black;
    HintBox1.Activate();
    LanguageFilePath = programDir_ + QStringLiteral("Languages.mld");
}
