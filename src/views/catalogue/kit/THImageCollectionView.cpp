/*
 * Key presses are split here between the preview panel, the grid's delegate and the list view.
 * Preview requests are passed on to the preview source, and without one the grid offers no items.
 */
#include "THImageCollectionView.h"

#include "THPreviewPanelControl.h"

#include <QKeyEvent>

THImageCollectionView::THImageCollectionView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("imageCollectionView"));
    m_preview = new THPreviewPanelControl(this);
}

int THImageCollectionView::numberOfPreviewItemsInPreviewPanel() const
{
    return m_previewSource ? m_previewSource->numberOfPreviewItemsInPreviewPanel() : 0;
}

THQuickLookItem THImageCollectionView::previewItemAtIndex(int index) const
{
    return m_previewSource ? m_previewSource->previewItemAtIndex(index) : THQuickLookItem();
}

void THImageCollectionView::keyPressEvent(QKeyEvent *event)
{
    // Shift with space still toggles the preview; with Control or Alt the key goes to the list
    // view.
    if (event->key() == Qt::Key_Space && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        m_preview->toggle(this);
        return;
    }
    if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && m_gridDelegate
        && m_gridDelegate->deleteKeyPressed(this))
        return;
    QListView::keyPressEvent(event);
}
