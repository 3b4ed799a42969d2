/*
 * Draws a certification as a card and handles the pictures in the two wells of its edit panel.
 * Binding copies the name and both scan paths out of the certification, and drawing works from
 * those copies: it requests a thumbnail of the chosen scan and paints a shared placeholder with
 * the name on it as long as there is none. Placeholders are cached and dropped when the appearance
 * changes. The wells keep no certification of their own but look up the selected one each time a
 * picture is deleted, stored or previewed.
 */
#include "THCertCollectionView.h"

#include "THViewControllerCertifications.h"

#include "app/THWindowController.h"
#include "model/THCertification.h"
#include "model/THEntityKeys.h"
#include "platform/THLocalization.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Appearance.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

void THCertCollectionView::bindToObject(THManagedObject *object)
{
    auto *cert = bindAs<THCertification>(object);
    if (!cert)
        return;
    name = cert->valueForKey(THCertificationKeys::name).toString();
    const QString front = cert->cardFrontFullPath(), back = cert->cardBackFullPath();
    // Only a changed path renews the picture, so a rebind after an edit to the name alone keeps
    // the thumbnail already made.
    if (front != cardFront || back != cardBack) {
        cardFront = front;
        cardBack = back;
        refreshImage();
    }
}

QImage THCertCollectionView::placeholder(qreal ratio)
{
    const bool dark = THUtilities::isDarkMode();
    // Appearance and pixel ratio both form the key: the dark card at ratio 2 is held under "1@2",
    // the light one under "0@2".
    const QString key = QStringLiteral("%1@%2").arg(dark).arg(ratio);
    return cachedImage(QStringLiteral("certPlaceholders"), key, [dark, ratio] {
        const QString file =
            dark ? QStringLiteral(":/icons/cert_placeholder_dark.svg") : QStringLiteral(":/icons/cert_placeholder.svg");
        QImage image =
            QIcon(file).pixmap(cardSize, ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Rounded like a card.
        QImage rounded(image.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels; the corners outside the clip path are never painted
        // and must start out clear.
        rounded.fill(Qt::transparent);
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Painting is done in device pixels here, so the corner radius is scaled by hand: 7 at
        // ratio 1, 14 at ratio 2.
        path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), 7 * ratio, 7 * ratio);
        p.setClipPath(path);
        p.drawImage(0, 0, image);
        p.end();
        // Set only after painting: with the ratio set earlier the painter would scale the path and
        // the picture a second time.
        rounded.setDevicePixelRatio(ratio);
        return rounded;
    });
}

void THCertCollectionView::drawRect(QPainter &painter)
{
    beginContent(painter);
    const QRectF frame = rectFromBottomLeft(8, 8, width() - 16, height() - 16);
    QPainterPath path;
    path.addRoundedRect(frame, 5, 5);
    painter.fillPath(path, controlBackgroundColour());
    painter.strokePath(path, QPen(Qt::black, 0.2));
    requestThumbnail(picturePath(), cardSize, 5);
    if (!resizedIcon().isNull()) {
        painter.drawImage(frame, resizedIcon());
    } else {
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawImage(frame, placeholder(ratio));
        const QFont font = boldSystemFont(14);
        painter.setFont(font);
        painter.setPen(controlTextColour());
        const QString title = name.isEmpty() ? THLocalized(QStringLiteral("Unknown Certification")) : name;
        painter.drawText(rectFromBottomLeft(5, height() - 70, width() - 10, 20), Qt::AlignHCenter | Qt::AlignTop,
                         fitString(title, 250, font));
    }
    painter.restore();
}

QWidget *THCertCollectionView::editPanelView() const
{
    return ownerPanel(&THViewControllerCertifications::editPanelCertsView);
}

void THCertCollectionView::viewDidChangeEffectiveAppearance()
{
    clearCachedImages(QStringLiteral("certPlaceholders"));
    THSuperCollectionView::viewDidChangeEffectiveAppearance();
}

// ---- Wells --------------------------------------------------------------------------------------

THImageViewCert::THImageViewCert(THViewControllerCertifications *certs, bool back, QWidget *parent)
    : THStyledImageView(parent), m_certs(certs), m_back(back)
{
    setFileNameFormat(back ? QStringLiteral("%1_back") : QStringLiteral("%1_front"));
}

THCertification *THImageViewCert::certification() const
{
    // Null without a controller or a selection; the callers then leave the model alone.
    return m_certs ? m_certs->selectedCollectionItem() : nullptr;
}

void THImageViewCert::deleteKeyPressed()
{
    if (THCertification *cert = certification()) {
        removePicture({cert}, key(), THUtilities::certificationImageFolder());
        setImage({});
    }
}

void THImageViewCert::changeImageWithPasteboard(const QMimeData *pasteboard)
{
    if (THCertification *cert = certification())
        storePicture({cert}, key(), THUtilities::certificationImageFolder(), pasteboard);
}

THQuickLookItem THImageViewCert::previewPanelItemAtIndex(int)
{
    THCertification *cert = certification();
    const QString path = cert ? (m_back ? cert->cardBackFullPath() : cert->cardFrontFullPath()) : QString();
    // No selection and a side without a scan both end here with an empty item.
    if (path.isEmpty())
        return {};
    setPreviewItem(THQuickLookItem(QUrl::fromLocalFile(path), cert->displayName()));
    return previewItem();
}
