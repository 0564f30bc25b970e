#pragma once
// The data-aware rich-text editor: a QTextEdit showing one BLOB field of the
// current record. The bytes are turned into a document and back by a codec
// the program supplies (the descriptions are RTF).
//
// It shows the field again on every change of record or state; the first
// editing key outside read-only mode puts the dataset into edit state (when
// the data source allows automatic edit); a changed document is written
// through a write-mode BLOB stream when the dataset collects the controls'
// edits (post, or leaving edit state); a new record's description is always
// written. An empty document stores nothing, so the field becomes null.

#include "dataaccess/DataSource.h"

#include <QByteArray>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <string>

class QTextDocument;

namespace platform {

class TDBRichEdit : public QTextEdit {
    Q_OBJECT
public:
    using TDocumentReader = std::function<void(const QByteArray &bytes, QTextDocument &doc)>;
    using TDocumentWriter = std::function<QByteArray(const QTextDocument &doc)>;

    explicit TDBRichEdit(QWidget *parent = nullptr);
    ~TDBRichEdit() override;

    void SetDataSource(TDataSource *source);
    void SetDataField(std::string fieldName);
    TField *Field() const;
    void SetCodec(TDocumentReader reader, TDocumentWriter writer);

    // The keyboard layout wanted while the editor has the focus.
    int Tag = 0;
    // The context menu shown instead of QTextEdit's own.
    void SetPopupMenu(QMenu *menu) { popup_ = menu; }

    // Puts the dataset into edit state unless it already is; false when it
    // cannot be edited (read-only, automatic edit off, an error).
    bool EnsureEditing();
    // Whether the document holds changes not yet written to the field.
    bool Changed() const { return changed_; }

    // Cut and paste go through EnsureEditing like typing does.
    void Cut();
    void Paste();

signals:
    void entered();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class TLink;
    friend class TLink;
    void LoadFromField();
    void SaveToField();

    std::unique_ptr<TLink> link_;
    std::string fieldName_;
    TDocumentReader reader_;
    TDocumentWriter writer_;
    QMenu *popup_ = nullptr;
    bool loading_ = false;
    bool saving_ = false;
    bool changed_ = false;
};

} // namespace platform
