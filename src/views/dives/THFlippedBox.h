#pragma once

#include <QFrame>

// A box whose coordinates start at its top left, as every Qt widget's do.
class THFlippedBox : public QFrame {
    Q_OBJECT
public:
    explicit THFlippedBox(QWidget *parent = nullptr);
    static constexpr bool isFlipped() { return true; }
};
