#pragma once

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

// A line graph of a series of values at equal x spacing, with margins, axis titles, grid lines,
// tick texts and reference lines at the bottom, the mean and the top of the y scale. A plain
// renderer: it paints onto any QPainter (a widget, an image, a PDF page) on any thread, from
// its properties alone. Geometry is worked out with the origin at the bottom left and y upward,
// in the painter's units (points on a page, pixels on the screen).
class THLineGraph {
public:
    std::vector<double> values;
    QString xAxisLabel; // null: no title and no x ticks
    QString yAxisLabel;
    QString labelXStart, labelXEnd;
    QString noDataString;
    bool drawsEmptyString = false;
    bool drawsLabels = true;
    bool displayLabelsAsTime = false; // x ticks as elapsed time over totalDuration
    double totalDuration = 0; // seconds
    bool yShowsDecimals = true;
    bool yReversed = false; // true: larger values higher; false: larger values lower (depths)
    bool forRender = false; // a printed page: the light fill whatever the appearance
    double labelSize = 10;
    double leftBorder = 50, topBorder = 5, rightBorder = 20, bottomBorder = 25;
    double yFrom = 0, yTo = 0;
    double xFrom = 0, xTo = 0; // kept only; points are spaced by their index
    bool dark = false; // the dark appearance's colours
    QColor controlTextColour = QColor(223, 223, 223); // the label colour in the dark appearance

    void setBorders(double left, double top, double right, double bottom);
    void setYAxisScale(double from, double to);
    void setXAxisScale(double from, double to);

    // Paints into bounds (painter coordinates).
    void paint(QPainter &painter, const QRectF &bounds) const;

    // The numbering step of the point-number ticks for n values.
    static int pointTickStep(int n);
    // The time ticks over a plot of width w: offsets from the plot's left and their texts.
    static QList<QPair<double, QString>> timeTicks(double totalDuration, double w);
    // The values that get reference lines: from, mean and to (without the mean when it equals to).
    static QList<double> referenceValues(double from, double mean, double to);
    // Where a value lies (y upward from the bottom of bounds of height H).
    double yForValue(double value, double H) const;

    // Draws the PDF reports' profile graphs (set once at start-up).
    static void installForReports();
};

// The widget that shows a THLineGraph, following the application's appearance.
class THLineGraphView : public QWidget {
    Q_OBJECT
public:
    explicit THLineGraphView(QWidget *parent = nullptr);

    THLineGraph &graph() { return m_graph; }
    const THLineGraph &graph() const { return m_graph; }
    // The graph with the widget's appearance applied (what paintEvent paints).
    THLineGraph graphForDisplay() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    THLineGraph m_graph;
};
