#pragma once

#include <QRectF>
#include <QString>
#include <functional>
#include <vector>

class QPainter;

// The seam through which the PDF reports draw line graphs (the summary's profile thumbnails and
// the dive log's graph). The application plugs in the statistics line graph (setPainter); without
// it a plain built-in drawing is used: the values as one line from the left to the right edge,
// larger values lower (depths), with the axis titles and scale texts when labels are asked for,
// or the no-data text.
namespace THPDFLineGraph {

struct Graph {
    std::vector<double> values; // equally spaced along the x axis
    double xFrom = 0, xTo = 0; // the x axis scale (the values' span)
    double yFrom = 0, yTo = 0; // the y axis scale
    QString noDataString;
    // Room inside the painted rectangle around the plot (left, top, right, bottom, in the
    // painter's units); the labels stand in it.
    double leftBorder = 0, topBorder = 0, rightBorder = 0, bottomBorder = 0;
    // Axis titles and tick texts; off, only the plot is drawn.
    bool drawsLabels = false;
    QString xAxisLabel, yAxisLabel;
    double labelSize = 18;
    bool displayLabelsAsTime = false; // x ticks as elapsed time over totalDuration
    double totalDuration = 0; // seconds
};

// Paints the graph into the rectangle (painter coordinates) on any thread: the plot takes the
// rectangle less the graph's borders.
using Painter = std::function<void(QPainter &painter, const QRectF &rect, const Graph &graph)>;

// Replaces the drawing (an empty function restores the built-in one). Set once at start-up.
void setPainter(Painter painter);
void paint(QPainter &painter, const QRectF &rect, const Graph &graph);

}
