#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QTimer;

// A full-screen show of photo files, one after the other on a timer, from the first again after
// the last. Escape closes it; the arrow keys and the space bar step by hand. The files are read
// one at a time, at the size of the screen.
class THSlideshow : public QDialog {
    Q_OBJECT
public:
    explicit THSlideshow(const QStringList &paths, QWidget *parent = nullptr);

    static constexpr int interval = 3000; // milliseconds per photo

    int currentIndex() const { return m_index; }
    const QStringList &paths() const { return m_paths; }
    void showIndex(int index);
    void step(int by) { showIndex(m_index + by); }
    QTimer *timer() const { return m_timer; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QStringList m_paths;
    int m_index = -1;
    QLabel *m_picture = nullptr;
    QLabel *m_caption = nullptr;
    QTimer *m_timer = nullptr;
};
