/*
 * Keeps a row of tool buttons in step with a dataset. A click runs BtnClick, which calls the
 * dataset and then UpdateButtons; changes made elsewhere reach UpdateButtons through TLink, so
 * enabling is decided in one place. The two paths share bookmark_, whose emptiness decides whether
 * the bookmark button shows as pressed. The link is attached only after the buttons exist, because
 * UpdateButtons touches them all, hidden ones included.
 */
#include "widgets/DBNavigator.h"

#include "widgets/AppEvents.h"
#include "widgets/Glyphs.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace platform {

namespace {

// Both tables are indexed by TNavigateButton, so their order must follow the enum. A new enum
// value without an entry here still compiles and gets a null name and a zero glyph.
constexpr const char *kButtonNames[nbCount] = {"nbFirst", "nbPrevJump", "nbPrior",  "nbNext",   "nbNextJump",
                                               "nbLast",  "nbBookmark", "nbAppend", "nbInsert", "nbDelete",
                                               "nbEdit",  "nbPost",     "nbCancel"};
constexpr TGlyph kGlyphs[nbCount] = {TGlyph::First, TGlyph::PrevJump, TGlyph::Prior, TGlyph::Next,   TGlyph::NextJump,
                                     TGlyph::Last,  TGlyph::Bookmark, TGlyph::Add,   TGlyph::Insert, TGlyph::Delete,
                                     TGlyph::Edit,  TGlyph::Save,     TGlyph::Cancel};

} // namespace

class TDBNavigator::TLink : public TDataLink {
public:
    explicit TLink(TDBNavigator &nav) : nav_(nav) {}

protected:
    void ActiveChanged() override { nav_.UpdateButtons(); }
    void EditingChanged() override { nav_.UpdateButtons(); }
    void DataSetChanged() override { nav_.UpdateButtons(); }
    void DataSetScrolled(int) override { nav_.UpdateButtons(); }

private:
    TDBNavigator &nav_;
};

TDBNavigator::TDBNavigator(TDataSource &source, QWidget *parent)
    : TDBNavigator(source, {nbFirst, nbPrevJump, nbPrior, nbNext, nbNextJump, nbLast, nbBookmark}, parent)
{}

TDBNavigator::TDBNavigator(TDataSource &source, const std::vector<TNavigateButton> &visibleButtons, QWidget *parent)
    : QWidget(parent), source_(source), link_(std::make_unique<TLink>(*this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int b = 0; b < nbCount; ++b) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(kButtonNames[b]));
        button->setIcon(GlyphIcon(kGlyphs[b]));
        button->setAutoRaise(false);
        // Without focus the buttons leave the keyboard with the control being used, so a click
        // does not make that control lose focus.
        button->setFocusPolicy(Qt::NoFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // A child left out of the layout would otherwise appear together with its parent, so each
        // button starts explicitly hidden.
        button->hide();
        if (b == nbBookmark)
            button->setCheckable(true);
        buttons_[size_t(b)] = button;
        connect(button, &QToolButton::clicked, this, [this, b] { BtnClick(TNavigateButton(b)); });
    }
    // The order of the list is the order on screen. Passing nbCount throws, since Button uses a
    // checked at().
    for (TNavigateButton b : visibleButtons) {
        row->addWidget(Button(b));
        Button(b)->show();
    }
    link_->SetDataSource(&source_);
    UpdateButtons();
}

// Detaches while buttons_ and bookmark_ are still alive, so a notification caused by detaching
// finds them intact.
TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

void TDBNavigator::SetHint(TNavigateButton b, const QString &hint) { Button(b)->setToolTip(hint); }

void TDBNavigator::BtnClick(TNavigateButton b)
{
    TDataSet *ds = source_.DataSet();
    if (!ds || !ds->Active())
        return;
    TAppEvents::Guard([&] {
        switch (b) {
        case nbFirst:
            ds->First();
            break;
        case nbPrevJump:
            // With the default PageSize of 50 this asks for a move of -50; nbNextJump asks for
            // +50.
            ds->MoveBy(-PageSize);
            break;
        case nbPrior:
            ds->Prior();
            break;
        case nbNext:
            ds->Next();
            break;
        case nbNextJump:
            ds->MoveBy(PageSize);
            break;
        case nbLast:
            ds->Last();
            break;
        case nbBookmark:
            if (bookmark_.empty()) {
                bookmark_ = ds->Bookmark();
            } else {
                // The bookmark is emptied before the move, so the button comes up even when the
                // record is no longer valid or the move throws, and a scroll notification during
                // the move already sees no bookmark.
                TBookmark target;
                target.swap(bookmark_);
                if (ds->BookmarkValid(target))
                    ds->GotoBookmark(target);
            }
            break;
        case nbAppend:
            ds->Append();
            break;
        case nbInsert:
            ds->Insert();
            break;
        case nbDelete:
            if (!ConfirmDelete || ConfirmDelete())
                ds->Delete();
            break;
        case nbEdit:
            ds->Edit();
            break;
        case nbPost:
            ds->Post();
            break;
        case nbCancel:
            ds->Cancel();
            break;
        case nbCount:
            break;
        }
    });
    UpdateButtons();
}

void TDBNavigator::UpdateButtons()
{
    TDataSet *ds = source_.DataSet();
    const bool active = ds && ds->Active();
    const bool canModify = active && ds->CanModify();
    // An insert counts as editing too: Post and Cancel become available and Edit does not, while
    // Append and Insert depend on canModify alone.
    const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
    const bool upEnabled = active && !ds->IsEmpty() && !ds->Bof();
    const bool downEnabled = active && !ds->IsEmpty() && !ds->Eof();
    Button(nbFirst)->setEnabled(upEnabled);
    Button(nbPrevJump)->setEnabled(upEnabled);
    Button(nbPrior)->setEnabled(upEnabled);
    Button(nbNext)->setEnabled(downEnabled);
    Button(nbNextJump)->setEnabled(downEnabled);
    Button(nbLast)->setEnabled(downEnabled);
    Button(nbBookmark)->setEnabled(active);
    Button(nbAppend)->setEnabled(canModify);
    Button(nbInsert)->setEnabled(canModify);
    // Bof and Eof true together mean there is no record to delete; at just one end the button
    // stays enabled.
    Button(nbDelete)->setEnabled(canModify && !(ds->Bof() && ds->Eof()));
    Button(nbEdit)->setEnabled(canModify && !editing);
    Button(nbPost)->setEnabled(canModify && editing);
    Button(nbCancel)->setEnabled(canModify && editing);
    if (!active)
        bookmark_.clear();
    // Qt has already toggled the checkable button by the time the click is handled; this sets it
    // to match bookmark_. setChecked does not emit clicked, so BtnClick is not run again.
    Button(nbBookmark)->setChecked(!bookmark_.empty());
}

} // namespace platform
