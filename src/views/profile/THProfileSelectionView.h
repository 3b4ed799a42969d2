#pragma once

#include <QLabel>
#include <QWidget>

class QTextDocument;

// The label that floats above a selected time range of the profile graph: a title line and the
// range's statistics as formatted text. Hidden until a range is selected.
class THProfileSelectionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTag = 20;
    explicit THProfileSelectionView(QWidget *parent = nullptr);

    QLabel *textFieldTitle() const { return m_title; }
    QLabel *textFieldDetail() const { return m_detail; }
    // Shows the statistics (rich text) and takes their width plus 10 points, keeping its origin
    // and height.
    void setDetail(const QString &richText);
    void updateAppearance();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_detail;
    bool m_dark = false;
};
