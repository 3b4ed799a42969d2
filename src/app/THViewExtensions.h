#pragma once

#include <QPoint>

class QSplitter;
class QString;
class QWidget;

// Operations the views add to the platform's widgets.
namespace THViewExtensions {

// The first direct child widget of view, in the order of its children, other than excluding,
// whose frame contains point (in view's coordinates); none when no child contains it.
// Grandchildren are not searched, nor child windows. The catalogue views find the item under
// the mouse with it while dragging.
QWidget *viewAtPoint(const QWidget *view, const QPoint &point, const QWidget *excluding = nullptr);

// The split position of a two-pane splitter under a settings key: the frames of its first two
// panes (a missing pane written as zeros), in the record THSplitViewAutosave keeps.
void saveDefault(const QSplitter *splitter, const QString &key);
// Gives the two panes the sizes of the frames saved under the key and lets the splitter fit
// them; nothing changes when the key holds nothing, a record that cannot be read whole, or the
// splitter has not exactly two panes. True when the sizes were applied.
bool restoreDefault(QSplitter *splitter, const QString &key);

}
