#pragma once

#include <QWidget>

// The hidden greeting of the dive table's key sequence: a borderless, see-through window at the
// status level, centred horizontally on its screen, showing "+1UP!" on a rounded black panel.
class THBonusView : public QWidget {
    Q_OBJECT
public:
    explicit THBonusView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class THBonusWindow : public QWidget {
    Q_OBJECT
public:
    // A window of the content size, opacity 0.6, centred horizontally on screen (x = -0.5 ×
    // width without a screen); y is kept.
    explicit THBonusWindow(const QRect &contentRect);
    THBonusView *bonusView() const { return m_view; }
    // The opacity as the fade reads it.
    float opacity() const { return m_opacity; }
    void setOpacity(float opacity);

private:
    THBonusView *m_view = nullptr;
    float m_opacity = 0.6f;
};
