#include "THViewExtensions.h"

#include "util/THSplitViewAutosave.h"

#include <QSplitter>
#include <QWidget>

QWidget *THViewExtensions::viewAtPoint(const QWidget *view, const QPoint &point, const QWidget *excluding)
{
    if (!view)
        return nullptr;
    for (QObject *child : view->children()) {
        if (!child->isWidgetType())
            continue;
        auto *widget = static_cast<QWidget *>(child);
        if (widget == excluding || widget->isWindow())
            continue;
        if (widget->geometry().contains(point))
            return widget;
    }
    return nullptr;
}

void THViewExtensions::saveDefault(const QSplitter *splitter, const QString &key)
{
    if (!splitter)
        return;
    THSplitViewAutosave::Frames frames;
    if (splitter->count() > 0)
        frames.first = QRectF(splitter->widget(0)->geometry());
    if (splitter->count() > 1)
        frames.second = QRectF(splitter->widget(1)->geometry());
    THSplitViewAutosave::saveDefault(key, frames);
}

bool THViewExtensions::restoreDefault(QSplitter *splitter, const QString &key)
{
    if (!splitter || splitter->count() != 2)
        return false;
    const std::optional<THSplitViewAutosave::Frames> frames = THSplitViewAutosave::restoreDefault(key);
    if (!frames)
        return false;
    // The panes' extents along the splitter's direction; the splitter fits them to its own size.
    const bool horizontal = splitter->orientation() == Qt::Horizontal;
    auto extent = [horizontal](const QRectF &frame) {
        return qRound(qMax<qreal>(0.0, horizontal ? frame.width() : frame.height()));
    };
    splitter->setSizes({extent(frames->first), extent(frames->second)});
    return true;
}
