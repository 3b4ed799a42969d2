#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QWidget>

class QTimer;
class THDiveImage;
class THImageFlowView;

// One picture of the flow: its identity, its file and its title.
struct THImageFlowItem {
    QString imageUID;
    QString imageRepresentation; // the picture's file (a resource path for the placeholder)
    QString imageTitle;

    static THImageFlowItem fromDiveImage(THDiveImage *image);
};

// What the owner of a flow hears from it.
class THImageFlowViewDelegate {
public:
    virtual ~THImageFlowViewDelegate() = default;
    // A right click (or Control-click) on the flow, after the picture under it was chosen;
    // index is the chosen picture. False when the delegate does not answer it.
    virtual bool imageFlowRightClickedIndex(THImageFlowView *flow, int index) { return false; }
};

// The dive list's photo strip: the dive's pictures in one row, the chosen one in the middle and
// larger, with its title below it; the others get smaller towards the edges. The strip glides
// to a newly chosen picture. Clicking a picture or the arrow keys (Home, End) choose one; the
// wheel moves through them. Pictures are read off the GUI thread.
class THImageFlowView : public QWidget {
    Q_OBJECT
public:
    explicit THImageFlowView(QWidget *parent = nullptr);
    ~THImageFlowView() override;

    const QList<THImageFlowItem> &items() const { return m_items; }
    // Shows these pictures, the first one chosen.
    void setItems(const QList<THImageFlowItem> &items);
    // The chosen picture (-1 when there are none).
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    // The picture drawn at a point (-1: none).
    int indexAt(const QPoint &point) const;
    // Where a picture is drawn now.
    QRectF itemRect(int index) const;

    THImageFlowViewDelegate *delegate() const { return m_delegate; }
    void setDelegate(THImageFlowViewDelegate *delegate) { m_delegate = delegate; }

    QSize sizeHint() const override { return {600, 220}; }

Q_SIGNALS:
    void selectionChanged(int index);
    // A picture was double-clicked (or Return pressed on the chosen one).
    void itemActivated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    QImage pictureOf(int index);
    void glide();

    QList<THImageFlowItem> m_items;
    int m_selected = -1;
    qreal m_position = 0; // the index shown in the middle, gliding towards m_selected
    QTimer *m_glide = nullptr;
    THImageFlowViewDelegate *m_delegate = nullptr;
    int m_wheel = 0;
};
