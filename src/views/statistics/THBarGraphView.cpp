/*
 * Turns counted statistics buckets into a bar chart with hover, keyboard and context-menu
 * handling, and draws the button that goes with its filter. Data enters through setData, and
 * setupLayers orders the labels, sizes the widget, computes a THBarGraphLayout and starts the grow
 * animation. Painting and hit testing both work from that layout and the same growth factor, so
 * the bar under the pointer is the bar on screen. Mouse and arrow keys share one hovered index,
 * which has to be reset or checked whenever the layout is rebuilt. Double-click or Return sends
 * the bar's predicate and title out as a signal.
 */
#include "THBarGraphView.h"

#include "platform/THNotificationCenter.h"
#include "platform/THSettings.h"
#include "util/THColour.h"
#include "util/THUtilities+Appearance.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <cmath>

namespace {

// The menu reads these keys for its check marks and writes them when an item is chosen. The layout
// takes just the sort from here; a new filter is announced by notification instead.
const QString kGraphFilterType = QStringLiteral("statsGraphFilterType");
const QString kGraphFilterValue = QStringLiteral("statsGraphFilterValue");
const QString kFilterSort = QStringLiteral("statsGraphFilterSort");

QColor barLabelColour(bool dark)
{
    return dark ? QColor(108, 134, 191) : QColor(Qt::black);
}

QFont pixelFont(int size, bool bold = false)
{
    QFont font;
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

}

// ---- Layout -----------------------------------------------------------------------------------

QString THBarGraphLayout::barText(const QString &label, bool usesKeyAsRating)
{
    // The label is read as a number of stars, held to 0 to 100. Text that is not a number converts
    // to 0 and gives an empty string.
    if (usesKeyAsRating)
        return QString(std::max(0, std::min(label.toInt(), 100)), QChar(0x2605));
    // The cut starts at 19 characters because 16 plus the three dots is 19, so a shortened label
    // is never longer than the one it replaces. A label of 18 stays whole.
    if (label.size() >= 19)
        return label.left(16) + QStringLiteral("...");
    return label;
}

// Computes the geometry without touching the widget, so setupLayers and resizeEvent can both call
// it. Tick positions and bar heights are measured upwards from the bottom edge and are flipped to
// Qt's downward y when drawn.
THBarGraphLayout THBarGraphLayout::make(const THStatistics::Buckets &data, const QStringList &order, double barWidth,
                                        double height, bool usesKeyAsRating)
{
    THBarGraphLayout layout;
    if (order.isEmpty())
        return layout;
    const auto n = order.size();
    int highest = 0;
    for (const QString &label : order)
        highest = std::max(highest, data.value(label).count);
    // Each bar takes its width plus a 20 gap, and 47 covers the axis side and the right margin.
    // Ten bars of width 40 need 647. setupLayers repeats this formula to size the widget, so the
    // two must change together.
    layout.width = std::trunc(double(n) * (barWidth + 20) + 47);
    // 30 is kept below the bars for the labels and 25 above the top grid line.
    layout.plotHeight = height - 55;
    const int intervals = highest >= 5 ? 5 : 1;
    // Rounding up keeps the highest bar within the scale and the ticks on whole numbers. A highest
    // count of 12 gives 5 intervals of 3 and a top of 15; a highest of 3 gives one interval of 3.
    // The minimum of 1 keeps the scale top above zero when all counts are 0, as the bar heights
    // are divided by it.
    const int step = std::max(1, int(std::ceil(double(highest) / intervals)));
    layout.scaleTop = step * intervals;
    const double spacing = layout.plotHeight / intervals;
    for (int i = 0; i <= intervals; ++i)
        layout.ticks.append({i * step, 30 + i * spacing});
    for (qsizetype k = 0; k < n; ++k) {
        const THStatistics::THStatsBucket bucket = data.value(order[k]);
        Bar bar;
        bar.label = order[k];
        bar.text = barText(order[k], usesKeyAsRating);
        bar.count = bucket.count;
        bar.x = 40 + double(k) * (barWidth + 20);
        // With a height of 255 the plot is 200 high, so a count of 12 on a scale to 15 makes a bar
        // of 160.
        bar.height = double(bucket.count) / layout.scaleTop * layout.plotHeight;
        bar.predicate = bucket.predicate;
        bar.title = bucket.extra;
        layout.bars.append(bar);
    }
    return layout;
}

// ---- The chart --------------------------------------------------------------------------------

THBarGraphView::THBarGraphView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("barGraph"));
    // Without tracking, Qt sends move events only while a button is held, and hovering would not
    // work.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(500);
    // The animated value runs from 0 to 1 and scales each bar's height at paint time; the layout
    // itself keeps the full heights.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_growth = value.toDouble();
        update();
    });
}

QString THBarGraphView::defaultHoverText()
{
    return QStringLiteral("Double-click a bar to view the dives it represents. Right-click to filter.");
}

void THBarGraphView::setData(const THStatistics::Buckets &data)
{
    m_data = data;
    setupLayers();
}

// Empties the drawing but keeps m_data, so a later setupLayers brings the bars back. Until then
// resizeEvent leaves the empty layout alone.
void THBarGraphView::clearLayers()
{
    m_layout = THBarGraphLayout();
    m_hovered = -1;
    update();
}

// Rebuilds everything from m_data and the stored sort, then grows the bars from zero. It drops the
// hovered bar because an index into the old order may mean another bar or none.
void THBarGraphView::setupLayers()
{
    const int sort = THSettings::shared().intValue(kFilterSort);
    const QStringList order = THStatistics::orderedLabels(m_data, sort, m_sortByMonth);
    // The chart is as wide as its scroll area, or as wide as its bars need.
    auto *scroll = qobject_cast<QScrollArea *>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    const int available = scroll ? scroll->viewport()->width() : width();
    const int availableHeight = scroll ? scroll->viewport()->height() : height();
    const double needed = order.isEmpty() ? 0 : std::trunc(double(order.size()) * (m_barWidth + 20) + 47);
    const int newWidth = std::max(available, int(needed));
    if (scroll) {
        // A horizontal scroll bar about to appear will take height from the viewport, so it is
        // subtracted beforehand; one already visible has been taken off the viewport's height.
        // Without this the chart would be too tall and need vertical scrolling as well.
        const bool scrollBarComing = newWidth > available && !scroll->horizontalScrollBar()->isVisible();
        const int h = availableHeight - (scrollBarComing ? scroll->horizontalScrollBar()->sizeHint().height() : 0);
        setFixedSize(newWidth, std::max(60, h));
    }
    // This has to follow setFixedSize, since height() must be the new height.
    m_layout = THBarGraphLayout::make(m_data, order, m_barWidth, height(), m_usesKeyAsRating);
    m_hovered = -1;
    if (m_hover)
        m_hover->setText(defaultHoverText());
    m_animation->stop();
    m_growth = 0;
    // With no bars there is nothing to grow, so the factor goes straight to its end value.
    if (m_layout.bars.isEmpty())
        m_growth = 1;
    else
        m_animation->start();
    update();
}

// Jumps to the full-height state. The factor is also set directly, which covers an animation that
// was not running.
void THBarGraphView::finishAnimation()
{
    if (m_animation->state() == QAbstractAnimation::Running)
        m_animation->setCurrentTime(m_animation->duration());
    m_growth = 1;
    update();
}

// The height is passed in so that callers can give the animated one. The base stays 30 above the
// bottom edge, and the index must be valid, as it is not checked here or in the two methods below.
QRectF THBarGraphView::barRect(int bar, double h) const
{
    const THBarGraphLayout::Bar &b = m_layout.bars[bar];
    const double H = height();
    return QRectF(b.x, H - 30 - h, m_barWidth, h);
}

// A 50 by 20 box centred on the bar and resting on its current top, so the number rises with the
// bar. At a widget height of 255, a bar of 160 has its top at 65 and its count box runs from 45 to
// 65.
QRectF THBarGraphView::countRect(int bar) const
{
    const THBarGraphLayout::Bar &b = m_layout.bars[bar];
    const double H = height();
    const double h = std::max(1.0, b.height * m_growth);
    return QRectF(std::trunc(b.x + m_barWidth / 2 - 25), H - 30 - std::trunc(h) - 20, 50, 20);
}

// The bottom 20 of the widget, 5 wider than the bar on each side. As bars are 20 apart,
// neighbouring labels keep a gap of 10.
QRectF THBarGraphView::labelRect(int bar) const
{
    const THBarGraphLayout::Bar &b = m_layout.bars[bar];
    const double H = height();
    return QRectF(b.x - 5, H - 30 + 30 - 20, m_barWidth + 10, 20);
}

// The count and the label belong to the target too, which makes short bars easier to hit. Where
// boxes overlap, the leftmost bar wins; -1 means no bar.
int THBarGraphView::barAt(const QPointF &point) const
{
    for (int i = 0; i < m_layout.bars.size(); ++i) {
        const double h = std::max(1.0, m_layout.bars[i].height * m_growth);
        if (barRect(i, h).contains(point) || countRect(i).contains(point) || labelRect(i).contains(point))
            return i;
    }
    return -1;
}

void THBarGraphView::setHovered(int bar)
{
    // Mouse moves arrive constantly, so an unchanged bar returns early and saves the text update
    // and repaint.
    if (bar == m_hovered)
        return;
    m_hovered = bar;
    if (m_hover)
        m_hover->setText(bar >= 0 ? m_layout.bars[bar].title : defaultHoverText());
    update();
}

void THBarGraphView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool dark = THUtilities::isDarkMode();
    const double W = width(), H = height();
    p.fillRect(rect(), dark ? palette().color(QPalette::Base) : QColor(Qt::white));

    if (m_layout.bars.isEmpty()) {
        p.setFont(pixelFont(28, true));
        p.setPen(Qt::gray);
        // The text box ends at the middle of the widget: at a height of 300 it runs from 50 to
        // 150.
        p.drawText(QRectF(0, H - std::trunc(H / 2) - 100, W, 100), Qt::AlignCenter,
                   QStringLiteral("There is no data to display."));
        return;
    }

    // Axes.
    p.setPen(QPen(QColor(128, 128, 128), 1));
    // The horizontal axis lies 3 below the base of the bars, and the vertical one 10 left of the
    // first bar.
    p.drawPolyline(QPolygonF({QPointF(30, 30), QPointF(30, H - 27), QPointF(W, H - 27)}));

    // Grid lines with their values.
    p.setFont(pixelFont(10));
    for (const THBarGraphLayout::Tick &tick : m_layout.ticks) {
        const double y = H - tick.y;
        p.setPen(QPen(THColour::profileKeylineColour(dark), 0.5));
        p.drawLine(QPointF(22, y), QPointF(W - 11, y));
        p.setPen(barLabelColour(dark));
        p.drawText(QRectF(0, y - 7, 20, 17), Qt::AlignRight | Qt::AlignVCenter, QString::number(tick.value));
    }

    // Bars, their counts and labels.
    for (int i = 0; i < m_layout.bars.size(); ++i) {
        const THBarGraphLayout::Bar &b = m_layout.bars[i];
        // The minimum of 1 leaves a visible line for a zero count and at the start of the
        // animation. barAt and countRect use the same minimum and must stay in step with it.
        const double h = std::max(1.0, b.height * m_growth);
        const bool over = i == m_hovered;
        QPainterPath shape;
        shape.addRoundedRect(barRect(i, h), 3, 3);
        p.fillPath(shape, over ? THColour::barGraphFillColourHover(dark) : THColour::barGraphFillColour(dark));
        p.strokePath(shape, QPen(over ? THColour::barGraphStrokeHover(dark) : THColour::barGraphStroke(dark), 1));
        p.setFont(pixelFont(10));
        p.setPen(dark ? palette().color(QPalette::WindowText) : QColor(Qt::black));
        p.drawText(countRect(i), Qt::AlignHCenter | Qt::AlignBottom, QString::number(b.count));
        p.setFont(pixelFont(m_usesKeyAsRating ? 16 : 10));
        p.setPen(barLabelColour(dark));
        p.drawText(labelRect(i), Qt::AlignHCenter | Qt::AlignVCenter, b.text);
    }
    if (hasFocus() && m_hovered >= 0) {
        QRectF focus =
            barRect(m_hovered, std::max(1.0, m_layout.bars[m_hovered].height * m_growth)).adjusted(-3, -3, 3, 3);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(focus, 4, 4);
    }
}

void THBarGraphView::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(barAt(event->position()));
    QWidget::mouseMoveEvent(event);
}

void THBarGraphView::leaveEvent(QEvent *event)
{
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void THBarGraphView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A bar without a predicate has no dives to open, so the event goes on to the base class.
    const int bar = barAt(event->position());
    if (bar >= 0 && m_layout.bars[bar].predicate) {
        Q_EMIT barActivated(m_layout.bars[bar].predicate, m_layout.bars[bar].title);
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void THBarGraphView::keyPressEvent(QKeyEvent *event)
{
    const int n = int(m_layout.bars.size());
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Left:
        if (n > 0) {
            // With no bar chosen, Right starts at the first and Left at the last. After that the
            // choice moves by one and stops at the ends without wrapping: on the last of 4 bars,
            // Right stays at index 3.
            const int next = m_hovered < 0 ? (event->key() == Qt::Key_Right ? 0 : n - 1)
                                           : std::clamp(m_hovered + (event->key() == Qt::Key_Right ? 1 : -1), 0, n - 1);
            setHovered(next);
            // Keep the chosen bar in view when the chart scrolls.
            if (auto *scroll = qobject_cast<QScrollArea *>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
                scroll->ensureVisible(int(m_layout.bars[next].x + m_barWidth / 2), height() / 2, int(m_barWidth), 0);
        }
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_hovered >= 0 && m_layout.bars[m_hovered].predicate)
            Q_EMIT barActivated(m_layout.bars[m_hovered].predicate, m_layout.bars[m_hovered].title);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void THBarGraphView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The heights follow the chart's height; the bars keep their place without growing again.
    if (!m_layout.bars.isEmpty()) {
        // The data or the sort may have changed since the old layout, for instance when
        // setupLayers resizes the widget after setData, so the index is kept only if it still fits
        // the new bars.
        const int hovered = m_hovered;
        m_layout = THBarGraphLayout::make(
            m_data, THStatistics::orderedLabels(m_data, THSettings::shared().intValue(kFilterSort), m_sortByMonth),
            m_barWidth, height(), m_usesKeyAsRating);
        m_hovered = hovered < m_layout.bars.size() ? hovered : -1;
    }
}

void THBarGraphView::changeEvent(QEvent *event)
{
    // Colours are looked up during painting, so a repaint is enough and the layout can stay.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

// Builds a fresh menu each time, so the check marks match the current settings. The menu belongs
// to the given parent.
QMenu *THBarGraphView::menuForEvent(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("statsGraphMenu"));
    const int type = THSettings::shared().intValue(kGraphFilterType);
    const qint64 value = THSettings::shared().value(kGraphFilterValue).toLongLong();
    const int sort = THSettings::shared().intValue(kFilterSort);
    auto filterItem = [&](QMenu *into, const QString &title, int itemType, qint64 itemValue) {
        QAction *item = into->addAction(title);
        item->setCheckable(true);
        // Type 0 shows everything and ignores the value; the other types need both to match. "Top
        // 10" is stored as type 2 with value 10, "Columns with less than 10" as type 1 with value
        // 10.
        item->setChecked(itemType == 0 ? type == 0 : (type == itemType && value == itemValue));
        // The type and value are captured by copy because the action fires after this method has
        // returned. Both settings are written before the notification goes out, so observers read
        // a complete pair.
        connect(item, &QAction::triggered, this, [itemType, itemValue] {
            THSettings::shared().setValue(kGraphFilterType, itemType);
            THSettings::shared().setValue(kGraphFilterValue, itemValue);
            THNotificationCenter::defaultCenter().postNow(
                {QStringLiteral("THNotificationStatFilterChanged"), nullptr, {}});
        });
    };
    filterItem(menu, QStringLiteral("Show All"), 0, 0);
    menu->addSeparator();
    QMenu *show = menu->addMenu(QStringLiteral("Show..."));
    for (qint64 top : {5, 10, 20})
        filterItem(show, QStringLiteral("Top %1").arg(top), 2, top);
    QMenu *hide = menu->addMenu(QStringLiteral("Hide..."));
    for (qint64 below : {2, 5, 10, 20})
        filterItem(hide, QStringLiteral("Columns with less than %1").arg(below), 1, below);
    QMenu *order = menu->addMenu(QStringLiteral("Sort by..."));
    const QStringList sorts{QStringLiteral("Name"), QStringLiteral("Value (Highest)"),
                            QStringLiteral("Value (Lowest)")};
    // The position in the list is the stored sort and is passed to orderedLabels, so the titles
    // cannot be reordered freely. Sorting rebuilds the chart directly, before sortChanged is
    // emitted.
    for (int i = 0; i < sorts.size(); ++i) {
        QAction *item = order->addAction(sorts[i]);
        item->setCheckable(true);
        item->setChecked(sort == i);
        connect(item, &QAction::triggered, this, [this, i] {
            THSettings::shared().setValue(kFilterSort, i);
            setupLayers();
            Q_EMIT sortChanged();
        });
    }
    return menu;
}

void THBarGraphView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = menuForEvent(this);
    // popup returns at once, so the menu must outlive this method and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- The filter button ------------------------------------------------------------------------

THStatsFilterButton::THStatsFilterButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("statsButtonFilter"));
    setFocusPolicy(Qt::StrongFocus);
}

void THStatsFilterButton::setTitle(const QString &title)
{
    if (!m_colour.isValid())
        m_colour = QColor(57, 79, 145);
    m_title = title;
    setText(title);
    const QFontMetricsF metrics(font());
    m_textHeight = metrics.height();
    // The size hint depends on the title, so the surrounding layout has to ask for it again.
    updateGeometry();
    update();
}

QSize THStatsFilterButton::sizeHint() const
{
    QFont small = font();
    small.setPixelSize(11);
    const QFontMetricsF metrics(small);
    // 36 is the frame's extra 32 plus the inset of 2 on each side. It is measured in the same 11
    // pixel font that paintEvent uses; different fonts would let the title run out of its frame.
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_title))) + 36, std::max(22, int(metrics.height()) + 8));
}

void THStatsFilterButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QFont small = font();
    small.setPixelSize(11);
    const QFontMetricsF metrics(small);
    const QColor colour = m_colour.isValid() ? m_colour : QColor(57, 79, 145);
    // The frame: the bounds inset by 2, as wide as the title plus 32.
    QRectF frame = QRectF(rect()).adjusted(2, 2, -2, -2);
    // The width follows the title, not the widget, so a stretched button keeps a tight frame. A
    // title 60 wide gets a frame from 2 to 94, and its text, starting at 28 to clear the funnel,
    // ends at 88.
    frame.setWidth(metrics.horizontalAdvance(m_title) + 32);
    p.setPen(QPen(colour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 3, 3);
    // The filter funnel.
    const double cy = height() / 2.0;
    QPainterPath funnel;
    funnel.moveTo(7, cy - 5);
    funnel.lineTo(19, cy - 5);
    funnel.lineTo(14.5, cy + 0.5);
    funnel.lineTo(14.5, cy + 5);
    funnel.lineTo(11.5, cy + 6);
    funnel.lineTo(11.5, cy + 0.5);
    funnel.closeSubpath();
    p.fillPath(funnel, colour);
    p.setFont(small);
    p.setPen(colour);
    p.drawText(QRectF(28, 0, width() - 28, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.drawRoundedRect(frame.adjusted(-1, -1, 1, 1), 3, 3);
    }
}
