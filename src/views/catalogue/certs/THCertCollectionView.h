#pragma once

#include "model/THEntityKeys.h"
#include "views/catalogue/kit/THImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

class THCertification;
class THViewControllerCertifications;

// The card of a certification (300 x 187): the scan of the card's front (its back when there is
// no front), else the placeholder card of the appearance with the certification's name.
class THCertCollectionView : public THCatalogueCard<THCertCollectionView, 300, 187> {
    Q_OBJECT
public:
    void bindToObject(THManagedObject *object) override;
    void drawRect(QPainter &painter) override;
    void viewDidChangeEffectiveAppearance() override;

    QString name, cardFront, cardBack;
    // The picture the card shows: the front, else the back (empty: the placeholder).
    QString picturePath() const { return cardFront.isEmpty() ? cardBack : cardFront; }
    // The placeholder of the current appearance (made on first need, dropped on a change).
    static QImage placeholder(qreal ratio);

protected:
    QWidget *editPanelView() const override;
    QSize editPanelSize() const override { return QSize(); }
};

// The wells of the certification panel: the front and the back scan of the certification
// selected in the certifications view ("<id>_front" / "<id>_back" files).
class THImageViewCert : public THStyledImageView {
    Q_OBJECT
public:
    THImageViewCert(THViewControllerCertifications *certs, bool back, QWidget *parent = nullptr);
    void deleteKeyPressed() override;
    void changeImageWithPasteboard(const QMimeData *pasteboard) override;
    THQuickLookItem previewPanelItemAtIndex(int index) override;
    bool isBack() const { return m_back; }
    QString key() const { return m_back ? THCertificationKeys::cardBack : THCertificationKeys::cardFront; }

private:
    THCertification *certification() const;
    THViewControllerCertifications *m_certs;
    bool m_back;
};
