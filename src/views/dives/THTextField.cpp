/*
 * After a key is released, gives the completer the part of the word left of the cursor and opens
 * its list.
 */
#include "THTextField.h"

#include <QCompleter>
#include <QKeyEvent>

THTextField::THTextField(QWidget *parent) : QLineEdit(parent) {}

QString THTextField::wordBeingTyped() const
{
    const QString before = text().left(cursorPosition());
    const qsizetype blank = before.lastIndexOf(QLatin1Char(' '));
    // With no blank the index is -1, so the whole text before the cursor is taken; "blue sh" gives
    // "sh".
    return before.mid(blank + 1);
}

void THTextField::keyReleaseEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool passes = key == Qt::Key_Tab || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete
                        || key == Qt::Key_Backspace || key == Qt::Key_Left || key == Qt::Key_Right;
    if (!passes && completer()) {
        completer()->setCompletionPrefix(wordBeingTyped());
        // Right after a blank the prefix is empty and would match every completion, so no list is
        // opened.
        if (!completer()->completionPrefix().isEmpty())
            completer()->complete();
    }
    QLineEdit::keyReleaseEvent(event);
}
