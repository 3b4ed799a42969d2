#pragma once

#include "views/statistics/THStatistics.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QMenu;
class QVariantAnimation;

// The geometry of a bar chart, worked out from its bars and size alone (origin at the bottom
// left, y upward): the ticks with their values and the bars in order with their heights.
struct THBarGraphLayout {
    struct Bar {
        QString label; // the bucket's label
        QString text; // the text under the bar (shortened, or stars)
        int count = 0;
        double x = 0; // left edge
        double height = 0; // final height
        THPredicatePtr predicate;
        QString title; // the hover and status text
    };
    struct Tick {
        int value = 0;
        double y = 0;
    };
    QList<Bar> bars;
    QList<Tick> ticks;
    double width = 0; // the width the bars need
    double plotHeight = 0;
    int scaleTop = 0;

    static THBarGraphLayout make(const THStatistics::Buckets &data, const QStringList &order, double barWidth,
                                 double height, bool usesKeyAsRating);
    // The text under a bar: the label, shortened from 19 characters; stars for ratings.
    static QString barText(const QString &label, bool usesKeyAsRating);
};

// A bar chart of the buckets of a statistics mode: one bar per bucket with its count above and
// its label below, grid lines with values, growing bars, a hover text for the bar under the
// mouse (or chosen with the arrow keys), a context menu for the filter and the bar order, and
// a double click (or Return) that lists the bar's dives.
class THBarGraphView : public QWidget {
    Q_OBJECT
public:
    explicit THBarGraphView(QWidget *parent = nullptr);

    void setData(const THStatistics::Buckets &data);
    const THStatistics::Buckets &data() const { return m_data; }
    void setBarWidth(double width) { m_barWidth = width; }
    double barWidth() const { return m_barWidth; }
    void setSortByMonth(bool on) { m_sortByMonth = on; }
    bool sortByMonth() const { return m_sortByMonth; }
    void setUsesKeyAsRating(bool on) { m_usesKeyAsRating = on; }
    bool usesKeyAsRating() const { return m_usesKeyAsRating; }
    // The label that shows the hover text.
    void setHoverLabel(QLabel *label) { m_hover = label; }

    // Rebuilds the chart from the data (bars grow again), sized to its scroll area.
    void setupLayers();
    void clearLayers();
    const THBarGraphLayout &currentLayout() const { return m_layout; }
    // The bar whose shape, count or label holds the point (widget coordinates); -1 for none.
    int barAt(const QPointF &point) const;
    // The growth animation: 0 at the start, 1 when the bars stand at full height.
    double growth() const { return m_growth; }
    void finishAnimation();
    // The context menu of the filter and order (built at each call).
    QMenu *menuForEvent(QWidget *parent);
    int hoveredBar() const { return m_hovered; }
    static QString defaultHoverText();

Q_SIGNALS:
    // A bar was opened: its dives are to be listed.
    void barActivated(const THPredicatePtr &predicate, const QString &title);
    // The sort order changed from the menu.
    void sortChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setHovered(int bar);
    QRectF barRect(int bar, double height) const; // widget coordinates
    QRectF countRect(int bar) const;
    QRectF labelRect(int bar) const;

    THStatistics::Buckets m_data;
    double m_barWidth = 80;
    bool m_sortByMonth = false;
    bool m_usesKeyAsRating = false;
    THBarGraphLayout m_layout;
    double m_growth = 1;
    int m_hovered = -1;
    QVariantAnimation *m_animation = nullptr;
    QPointer<QLabel> m_hover;
};

// The framed button beside the chart that shows the filter in force.
class THStatsFilterButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit THStatsFilterButton(QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QColor m_colour;
    double m_textHeight = 0;
};
