/*
 * Fills an event's bubble with a text field or a stretched photo, and folds a run of typing into a
 * single change to the event. controlTextDidChange remembers the old detail at the first keystroke
 * and writes each text with undo registration off. finishEditing then goes back to the old detail
 * and applies the final text inside a THEditStep. Both setEvent and the destructor end a pending
 * editing, so it is closed on the event it was typed for.
 */
#include "THBookmarkView.h"

#include "app/THEditStep.h"
#include "model/THEntityKeys.h"
#include "model/THEvent.h"
#include "platform/THLocalization.h"
#include "platform/store/THManagedObjectContext.h"
#include "platform/store/THUndoManager.h"

#include <QLabel>
#include <QLineEdit>

THBookmarkView::THBookmarkView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bookmarkView"));
    resize(200, 17);
}

THBookmarkView::~THBookmarkView()
{
    finishEditing();
}

void THBookmarkView::setEvent(THEvent *event)
{
    // Has to come before the pointer changes, because m_originalDetail belongs to the old event
    // and would otherwise be written into the new one.
    finishEditing();
    m_event = event;
}

void THBookmarkView::showText(const QString &text, bool editable)
{
    resize(200, 17);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("bookmarkName"));
    m_field->setGeometry(0, 0, 200, 17);
    m_field->setFrame(false);
    m_field->setAlignment(Qt::AlignCenter);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    m_field->setText(text);
    m_field->setReadOnly(!editable);
    // setText leaves the cursor at the end, which would scroll a long name out of view; this shows
    // its beginning.
    m_field->setCursorPosition(0);
    m_field->deselect();
    if (editable) {
        connect(m_field, &QLineEdit::textEdited, this, [this](const QString &t) { controlTextDidChange(t); });
    } else
        m_field->setFocusPolicy(Qt::NoFocus);
}

void THBookmarkView::showPhoto(const QImage &photo, const QSize &size, const QString &caption)
{
    resize(size);
    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("bookmarkPhoto"));
    m_image->setGeometry(1, 1, size.width() - 2, size.height() - 2);
    m_image->setPixmap(
        QPixmap::fromImage(photo.scaled(m_image->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    if (caption.isEmpty())
        return;
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(QStringLiteral("bookmarkCaption"));
    // For a height of 150 the caption starts at 135 and ends at 149, level with the photo's lower
    // edge.
    m_caption->setGeometry(1, size.height() - 1 - 14, size.width() - 2, 14);
    m_caption->setAlignment(Qt::AlignCenter);
    QFont small = m_caption->font();
    small.setPixelSize(10);
    m_caption->setFont(small);
    m_caption->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 50%); }"));
}

void THBookmarkView::controlTextDidChange(const QString &text)
{
    if (!m_event)
        return;
    THManagedObjectContext *context = m_event->managedObjectContext();
    THUndoManager *undo = context ? context->undoManager() : nullptr;
    // The old detail must be read before the write below, and just once per editing, or a later
    // keystroke would replace it with half-typed text.
    if (!m_editing) {
        m_editing = true;
        m_originalDetail = m_event->valueForKey(THEventKeys::detail);
    }
    // Each keystroke is written at once; the undo step is recorded when the editing ends.
    if (undo)
        undo->disableUndoRegistration();
    m_event->setValueForKey(THEventKeys::detail, text);
    if (undo)
        undo->enableUndoRegistration();
}

void THBookmarkView::finishEditing()
{
    if (!m_editing)
        return;
    // Cleared ahead of the early returns, so a second call finds nothing to do.
    m_editing = false;
    if (!m_event || !m_event->managedObjectContext())
        return;
    const QVariant edited = m_event->valueForKey(THEventKeys::detail);
    // Typing a name and changing it back leaves no undo step.
    if (edited == m_originalDetail)
        return;
    THManagedObjectContext *context = m_event->managedObjectContext();
    THUndoManager *undo = context->undoManager();
    if (undo)
        undo->disableUndoRegistration();
    // Renaming "Reef" to "Wall" first puts "Reef" back unrecorded, so the recorded change runs
    // from "Reef" to "Wall" and not from the last keystroke.
    m_event->setValueForKey(THEventKeys::detail, m_originalDetail);
    if (undo)
        undo->enableUndoRegistration();
    // Changes made before belong to their own step; a name the store refuses is taken back
    // (THEditStep: the diver is told why).
    THEditStep step(context, THLocalized(QStringLiteral("RenameBookmark")));
    // The step object lives until the function returns, so this write falls within it.
    m_event->setValueForKey(THEventKeys::detail, edited);
}
