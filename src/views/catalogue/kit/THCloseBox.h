#pragma once

#include "THSuperCollectionView.h"

#include <QAbstractButton>
#include <QPointer>

// The close box of the catalogue cards: a 30 x 30 button that shows the picture "closebox",
// and "closebox_pressed" while it is held down. One box serves every card of every kind (see
// THSuperCollectionView::closeButton); it remembers the card it is showing on, whose
// clickedDeleteBox it calls when clicked.
class THCloseBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit THCloseBox(QWidget *parent = nullptr);

    THSuperCollectionView *target() const { return m_target; }
    void setTarget(THSuperCollectionView *card) { m_target = card; }

    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<THSuperCollectionView> m_target;
};
