#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QPainter;

// A dive's hand-written signature, kept in the dive's `signature` as a text of pen positions:
// groups of four upper-case hexadecimal digits, two for x (0 at the left edge of the signature
// area, 210 at its right edge) and two for y (0 at the top, 100 at the bottom), where y + 128
// marks the first point of a stroke. The signature area is the drawing's bounds inset by 5 on
// every side, so a signature keeps its shape at any size.
namespace THSignature {

inline constexpr double gridWidth = 210.0;
inline constexpr double gridHeight = 100.0;
inline constexpr double inset = 5.0;

struct Point {
    int x = 0;
    int y = 0;
    bool startsStroke = false;
    bool operator==(const Point &o) const { return x == o.x && y == o.y && startsStroke == o.startsStroke; }
};

// The points of a signature text: one per whole group of four characters (a trailing partial
// group is ignored). Nothing (nullopt) when a group is not hexadecimal; an empty list for fewer
// than 8 characters, which is at most a lone point and draws nothing.
std::optional<std::vector<Point>> decode(const QString &signature);
// The group of a point: x and y (+128 for a stroke start) as two upper-case hex digits each.
QString encodePoint(const Point &point);

// The signature area inside bounds and the mapping from view coordinates to the pen grid.
QRectF signatureArea(const QRectF &bounds);
QPointF toGrid(const QRectF &bounds, const QPointF &viewPoint);
// The grid point recorded for a pointer position: clamped to 0..210 and 0..100 (a larger value
// would take three digits and shift every later group), whole numbers by floor.
Point capturePoint(const QRectF &bounds, const QPointF &viewPoint, bool startsStroke);

struct Style {
    QColor stroke = QColor(58, 101, 196);
    QColor fill; // invalid: no background is filled
    bool highlighted = false;
    bool drawSigLines = false;
    bool frame = true; // the grey frame around the bounds
};

// Draws the signature into bounds on any painter (also off the GUI thread, e.g. a PDF page on a
// worker): the optional fill, the grey frame, the signing line, then the strokes.
void draw(QPainter &painter, const QRectF &bounds, const QString &signature, const Style &style);

// The style of the PDF pages: the strokes and nothing around them.
void drawForReport(QPainter &painter, const QRectF &bounds, const QString &signature);

}

// Shows a signature and, while editable, records new strokes drawn with the mouse.
class THSignatureView : public QWidget {
    Q_OBJECT
public:
    explicit THSignatureView(QWidget *parent = nullptr);

    QString signature() const { return m_signature; }
    // Stores the text and redraws unless it equals the current one (null and empty are equal).
    void setSignature(const QString &signature);
    bool isHighlighted() const { return m_style.highlighted; }
    void setHighlighted(bool highlighted);
    bool drawsSigLines() const { return m_style.drawSigLines; }
    void setDrawSigLines(bool draw);
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }
    QColor strokeColour() const { return m_style.stroke; }
    QColor fillColour() const { return m_style.fill; }
    // An image of the view's size holding its current drawing, rendered off screen.
    QImage signatureImage() const;
    // How many times the view has painted (tests check that an equal text does not redraw).
    int repaintRequests() const { return m_repaintRequests; }

    QSize sizeHint() const override { return {320, 160}; }

Q_SIGNALS:
    // Sent at the end of every stroke (mouse release).
    void signatureStrokeCompleted();
    void signatureChanged(const QString &signature);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyAppearance();
    void append(const THSignature::Point &point);
    void requestRepaint();

    QString m_signature;
    THSignature::Style m_style;
    bool m_editable = false;
    bool m_drawingBegan = false;
    bool m_moved = false;
    int m_repaintRequests = 0;
};
