// The dictionary window's editing commands, their state rule, the delete
// confirmation, read-only mode, the exception handler, the settings file and
// the window's show and close.
#include "app/About.h"
#include "app/Confirm.h"
#include "app/DescriptionSearch.h"
#include "app/Export.h"
#include "app/Import.h"
#include "app/Main.h"
#include "app/Messages.h"
#include "app/Options.h"
#include "app/Translation.h"
#include "errors/EngineError.h"
#include "widgets/KeyboardLayout.h"
#include "widgets/MessageBox.h"
#include "widgets/TableText.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSpinBox>

using platform::TDataSetState;

namespace {
const QString kMainWindow = QStringLiteral("Main Window");
const QString kLayouts = QStringLiteral("Layouts");
const QString kDescription = QStringLiteral("Description");
const QString kLanguage = QStringLiteral("Language");
} // namespace

bool TfmMain::Editing() const
{
    const TDataSetState s = taDict.State();
    return s == platform::dsEdit || s == platform::dsInsert;
}

// ------------------------------------------------------------ commands

void TfmMain::acAddExecute()
{
    if (taDict.State() != platform::dsBrowse)
        return;
    taDict.Append();
    dgWords->setFocus(Qt::OtherFocusReason);
}

void TfmMain::acEditExecute()
{
    if (taDict.State() == platform::dsBrowse)
        taDict.Edit();
}

void TfmMain::acSaveExecute()
{
    if (Editing())
        taDict.Post();
}

void TfmMain::acCancelExecute()
{
    if (taDict.State() != platform::dsBrowse && taDict.Active())
        taDict.Cancel();
}

void TfmMain::acDeleteExecute()
{
    if (taDict.State() == platform::dsBrowse && taDict.RecordCount() > 0) {
        // Whatever the outcome, the command's availability follows the count.
        struct TRecheck {
            TfmMain *form;
            ~TRecheck()
            {
                form->acDelete->setEnabled(form->taDict.State() == platform::dsBrowse &&
                                           form->taDict.RecordCount() > 0);
            }
        } recheck{this};
        taDict.Delete();
    }
}

void TfmMain::dsDictStateChange()
{
    const TDataSetState s = dsDict.State();
    const bool browse = s == platform::dsBrowse;
    const bool editing = s == platform::dsEdit || s == platform::dsInsert;
    acAdd->setEnabled(browse);
    acEdit->setEnabled(browse);
    acSave->setEnabled(editing);
    acCancel->setEnabled(editing);
    int count = 0;
    if (browse)
        platform::TAppEvents::Guard([&] { count = taDict.RecordCount(); });
    acDelete->setEnabled(browse && count > 0);
    for (QAction *a : {acBold, acItalic, acUnderLine, acLeftAlign, acCenterAlign, acRightAlign, acMarker})
        a->setEnabled(editing);
    cbFont->setEnabled(editing);
    seFontSize->setEnabled(editing);
    cbColor->setEnabled(editing);
}

void TfmMain::taDictBeforeDelete(platform::TDataSet &)
{
    if (!ConfirmDelete)
        return;
    auto *dialog = new TfmConfirm(this);
    if (dialog->exec() != TfmConfirm::mrYes)
        platform::Abort();
}

void TfmMain::miReadOnlyClick()
{
    const bool readOnly = miReadOnly->isChecked();
    dgWords->SetReadOnly(readOnly);
    dreDescription->setReadOnly(readOnly);
    SpeedBar->setVisible(!readOnly);
}

void TfmMain::acOptionsExecute()
{
    auto *options = new TfmOptions(*this);
    options->exec();
}

void TfmMain::acImportExecute()
{
    // The import writes through its own table calls: an edit left open here
    // would be lost under it.
    taDict.CheckBrowseMode();
    TfmImport::Execute(this, taDict);
    // The import writes its words past the search indexes.
    if (paTextSearch)
        paTextSearch->RefreshIndex();
    // The delete command follows the count.
    dsDictStateChange();
}

void TfmMain::acExportExecute()
{
    taDict.CheckBrowseMode();
    ExecuteExport(this, taDict, windowTitle());
}

void TfmMain::acAboutExecute() { ShowAbout(this); }

int TfmMain::LangID() const { return CurrentLanguage(); }

void TfmMain::aeMainException(const std::exception &error)
{
    if (const auto *engine = dynamic_cast<const tabula::ETabulaEngineError *>(&error);
        engine && engine->ErrorCount() > 0 && engine->ErrorEntry(0).Code == tabula::err::DuplicateKey)
        ShowError(this, Translate(kDuplicateWord));
    if (const auto *db = dynamic_cast<const platform::EDatabaseError *>(&error);
        db && db->Message().find("must have a value") != std::string::npos)
        ShowError(this, Translate(kEmptyWord));
    // A word the dictionary's code page cannot hold is refused, never stored mangled.
    if (const auto *text = dynamic_cast<const platform::EUnrepresentableText *>(&error))
        ShowError(this, QString::fromStdString(text->Message()));
}

void TfmMain::InputAreaEnter(int tag)
{
    if (tag == 1)
        platform::ActivateKeyboardLayout(QStringLiteral("00000419"));
    if (tag == 2)
        platform::ActivateKeyboardLayout(QStringLiteral("00000409"));
}

// ------------------------------------------------------------ settings

void TfmMain::ReadSettings()
{
    settings_ = std::make_unique<platform::TIniFile>(dataDir_ + QStringLiteral("settings.ini"));
    platform::TIniFile &ini = *settings_;
    const int height = ini.ReadInteger(kMainWindow, QStringLiteral("Height"), this->height());
    const int width = ini.ReadInteger(kMainWindow, QStringLiteral("Width"), this->width());
    resize(std::clamp(width, 100, 16384), std::clamp(height, 100, 16384));
    const bool positionStored =
        ini.ValueExists(kMainWindow, QStringLiteral("Left")) && ini.ValueExists(kMainWindow, QStringLiteral("Top"));
    const int left = ini.ReadInteger(kMainWindow, QStringLiteral("Left"), x());
    const int top = ini.ReadInteger(kMainWindow, QStringLiteral("Top"), y());
    // Left and Top are the frame's corner, as x() and y() give it at close.
    // Moved before the window exists, the window manager puts the frame
    // there; moved later, Qt would place the content area there while the
    // frame's size is not yet known, and the window would creep by its title
    // bar on every start. The stored position wins when the window lands
    // wholly on a screen; otherwise (first start, a screen that is gone) the
    // first show centres it.
    placedAtStart_ = false;
    if (positionStored && !testAttribute(Qt::WA_WState_Created))
        for (QScreen *screen : QGuiApplication::screens())
            if (screen->availableGeometry().contains(QRect(left, top, this->width(), this->height()))) {
                move(left, top);
                placedAtStart_ = true;
                break;
            }
    edSearch->Tag = ini.ReadInteger(kLayouts, QStringLiteral("Search Edit"), edSearch->Tag);
    dgWords->Tag = ini.ReadInteger(kLayouts, QStringLiteral("Word List"), dgWords->Tag);
    dreDescription->Tag = ini.ReadInteger(kLayouts, QStringLiteral("Translation"), dreDescription->Tag);
    setWindowTitle(ini.ReadString(kDescription, QStringLiteral("Dictionery Name"), QString()));
    // A damaged language number falls back to English instead of ending start-up.
    SetLanguage(LanguageFromLangID(ini.ReadInteger(kLanguage, QStringLiteral("LangID"), 1)));
}

void TfmMain::WriteSettings()
{
    if (!settings_)
        return;
    platform::TIniFile &ini = *settings_;
    ini.SetAutoUpdate(false);
    ini.WriteInteger(kMainWindow, QStringLiteral("Left"), x());
    ini.WriteInteger(kMainWindow, QStringLiteral("Top"), y());
    ini.WriteInteger(kMainWindow, QStringLiteral("Height"), height());
    ini.WriteInteger(kMainWindow, QStringLiteral("Width"), width());
    ini.WriteInteger(kLayouts, QStringLiteral("Search Edit"), edSearch->Tag);
    ini.WriteInteger(kLayouts, QStringLiteral("Word List"), dgWords->Tag);
    ini.WriteInteger(kLayouts, QStringLiteral("Translation"), dreDescription->Tag);
    ini.WriteString(kDescription, QStringLiteral("Dictionery Name"), windowTitle());
    ini.WriteInteger(kLanguage, QStringLiteral("LangID"), CurrentLanguage());
    ini.UpdateFile();
    settings_.reset();
}

// ------------------------------------------------------------ show and close

void TfmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    if (!placedAtStart_)
        acStandardPositionExecute();
    FormShow();
}

void TfmMain::FormShow()
{
    platform::TAppEvents::Guard([this] {
        if (taDict.Active())
            taDict.First();
    });
}

void TfmMain::closeEvent(QCloseEvent *event)
{
    const bool left = platform::TAppEvents::Guard([this] {
        if (taDict.Active())
            taDict.CheckBrowseMode();
    });
    if (!left) {
        event->ignore();
        return;
    }
    platform::TAppEvents::Guard([this] { WriteSettings(); });
    event->accept();
}
