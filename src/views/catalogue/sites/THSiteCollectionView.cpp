/*
 * Paints the card of one dive site and handles the picture well that changes the images of the
 * selected sites. bindToObject copies the site's values into members and drawRect paints from
 * those copies, so a changed site has to be bound again before its card shows the change. The well
 * does not use the card's members: it asks the sites controller for the selection at the time of
 * each action and works on all the sites in it.
 */
#include "THSiteCollectionView.h"

#include "THViewControllerSites.h"

#include "app/THWindowController.h"
#include "model/THDiveSite.h"
#include "model/THDive.h"
#include "model/THEntityKeys.h"
#include "platform/store/THValue.h"
#include "platform/THLocalization.h"
#include "util/THConversionFunctions.h"
#include "util/THExifCache.h"
#include "util/THUtilities.h"
#include "util/THUtilities+Appearance.h"
#include "util/THUtilities+Countries.h"

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace {

// The site's figure for a dive attribute when some dive there holds one (the site gives 0 for
// none, which would read as a depth of 0).
std::optional<double> heldFigure(const THDiveSite *site, const QString &key, double figure)
{
    // The dives are searched just for one that holds a value; the figure passed in is returned
    // unchanged. The search stops at the first hit, and a site without dives gives no figure.
    for (const THDive *dive : site->dives())
        if (!THValue::isNull(dive->valueForKey(key)))
            return figure;
    return std::nullopt;
}

}

void THSiteCollectionView::bindToObject(THManagedObject *object)
{
    auto *site = bindAs<THDiveSite>(object);
    // An object that is not a site leaves the members as they were.
    if (!site)
        return;
    name = site->valueForKey(THDiveSiteKeys::name).toString();
    location = site->valueForKey(THDiveSiteKeys::location).toString();
    country = site->valueForKey(THDiveSiteKeys::country).toString();
    diveCount = site->diveCount();
    averageRating = site->averageRating();
    averageDepth = heldFigure(site, THDiveKeys::averageDepth, site->averageDepth());
    maxDepth = heldFigure(site, THDiveKeys::maxDepth, site->maxDepth());
    // Needs no heldFigure check, as this value can itself be empty, which drawRect tests.
    averageTemperature = site->averageTemperature();
    showPicture(image, site->displayImageFullPath());
}

QString THSiteCollectionView::displayName(const QString &name)
{
    const QString shown = orUnknown(name);
    // The dots come on top of the limit, so a shortened name is up to three characters longer than
    // nameLimit. A name exactly at the limit stays whole.
    return shown.size() > nameLimit ? shown.left(nameLimit) + QStringLiteral("...") : shown;
}

QString THSiteCollectionView::diveLine(int count)
{
    // Gives "1 Dive Here", but "0 Dives Here" and "2 Dives Here".
    return QStringLiteral("%1 Dive%2 Here").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString THSiteCollectionView::depthFigure(const std::optional<double> &metres)
{
    // A missing figure reads as None, while a recorded depth of 0 is still formatted as a
    // distance.
    return metres ? THConversionFunctions::formattedShortDistanceStringWithDistance(*metres)
                  : THLocalized(QStringLiteral("None"));
}

QImage THSiteCollectionView::flagImageForCountry(const QString &country)
{
    // The lambda holds country by reference, so it has to run before this call returns.
    return cachedImage(QStringLiteral("flags"), country, [&country] {
        // 16x16 points at ratio 2 make 32x32 pixels. The ratio is also set on the image so that it
        // keeps its 16-point size when drawn.
        QImage flag = QIcon(THUtilities::flagImageFilenameForCountry(country)).pixmap(QSize(16, 16), 2.0).toImage();
        flag.setDevicePixelRatio(2.0);
        return flag;
    });
}

int THSiteCollectionView::flagCacheSize()
{
    return cachedImageCount(QStringLiteral("flags"));
}

void THSiteCollectionView::drawRect(QPainter &painter)
{
    // Positions below are measured from the bottom left, so a larger y lies higher on the card:
    // the rating at 12 is near the bottom, the name at h - 35 near the top.
    beginContent(painter);
    const qreal w = width(), h = height();

    // The picture frame and the thumbnail (or the placeholder until it is made).
    drawPictureFrame(painter, rectFromBottomLeft(20, 35, 80, 80), 7);
    requestThumbnail(image, QSize(80, 80), 8);
    // One point inside the frame on each side: 21 to 99 within 20 to 100.
    drawThumbnail(painter, rectFromBottomLeft(21, 36, 78, 78), 80);

    const bool dark = THUtilities::isDarkMode();
    const QColor text = controlTextColour();
    painter.setFont(boldSystemFont(11));
    // The rating has its own colour; the pen set after it serves all the remaining text.
    painter.setPen(dark ? QColor(Qt::white) : QColor(Qt::darkGray));
    painter.drawText(rectFromBottomLeft(33, 12, 150, 20), Qt::AlignLeft | Qt::AlignTop,
                     THUtilities::displayStringForRating(averageRating));

    painter.setPen(text);
    painter.setFont(boldSystemFont(13));
    painter.drawText(rectFromBottomLeft(4, h - 35, w - 8, 20), Qt::AlignHCenter | Qt::AlignTop, displayName(name));

    painter.setFont(boldSystemFont(11));
    // The three lines are 16 points apart in boxes 20 high. The boxes overlap by 4, which is
    // harmless to the layout because the text sits at their top.
    painter.drawText(rectFromBottomLeft(110, 95, 200, 20), Qt::AlignLeft | Qt::AlignTop, orUnknown(location));
    painter.drawText(rectFromBottomLeft(110, 79, 200, 20), Qt::AlignLeft | Qt::AlignTop, orUnknown(country));
    painter.drawText(rectFromBottomLeft(110, 63, 200, 20), Qt::AlignLeft | Qt::AlignTop, diveLine(diveCount));

    const QString none = THLocalized(QStringLiteral("None"));
    struct Figure {
        const char *label;
        qreal x;
        QString value;
    };
    // Columns start 65 points apart and are 60 wide, leaving a gap of 5. Each value is drawn 14
    // points below its label.
    const Figure figures[] = {
        {"Avg Depth", 110, depthFigure(averageDepth)},
        {"Max Depth", 175, depthFigure(maxDepth)},
        {"Avg Temp", 240,
         averageTemperature ? THConversionFunctions::formattedTemperatureStringWithTemperature(*averageTemperature)
                            : none},
    };
    for (const Figure &f : figures) {
        painter.setFont(boldSystemFont(9));
        painter.drawText(rectFromBottomLeft(f.x, 40, 60, 20), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromLatin1(f.label));
        painter.setFont(boldSystemFont(10));
        painter.drawText(rectFromBottomLeft(f.x, 26, 60, 20), Qt::AlignLeft | Qt::AlignTop, f.value);
    }

    painter.fillRect(rectFromBottomLeft(20, h - 40, w - 40, 1), separatorColour());
    // A site without a country looks up its flag under the same substitute text that the country
    // line shows.
    painter.drawImage(rectFromBottomLeft(274, 132, 16, 16), flagImageForCountry(orUnknown(country)));
    painter.restore();
}

QWidget *THSiteCollectionView::editPanelView() const
{
    return ownerPanel(&THViewControllerSites::editPanelSitesView);
}

void THSiteCollectionView::clickedDeleteBox()
{
    // When nothing was deleted, the site management view is left as it is.
    if (!deleteShownObject())
        return;
    if (THWindowController *wc = windowController())
        wc->updateSiteManagementView();
}

void THSiteCollectionView::viewAssociatedDives()
{
    actOnRepresented(&THViewControllerSites::viewDivesFromSite);
}

// ---- Well ---------------------------------------------------------------------------------------

THImageViewSite::THImageViewSite(THViewControllerSites *sites, QWidget *parent)
    : THSelectionImageView(
        [sites = QPointer<THViewControllerSites>(sites)] {
            // The selection is read anew on each call, and the guarded pointer turns a destroyed
            // controller into an empty selection.
            return sites ? sites->selectedItems() : QList<THManagedObject *>();
        },
        &THUtilities::siteImageFolder, THDiveSiteKeys::image, THDiveSiteKeys::lastDivelogImageHash, parent),
      m_sites(sites)
{
}

void THImageViewSite::deleteKeyPressed()
{
    QList<THManagedObject *> sites = selection();
    // The cast relies on the selection holding nothing but dive sites. Sites without a picture are
    // dropped first, so if none has one the well stays unchanged.
    sites.removeIf([](THManagedObject *s) { return !static_cast<THDiveSite *>(s)->hasImage(); });
    if (sites.isEmpty())
        return;
    removePicture(sites, THDiveSiteKeys::image, folder());
    setImage({});
}

void THImageViewSite::changeImageWithPasteboard(const QMimeData *pasteboard)
{
    const QList<THManagedObject *> sites = selection();
    if (sites.isEmpty())
        return;
    // The callback captures this guarded pointer rather than the well, so it can tell whether the
    // controller still exists.
    QPointer<THViewControllerSites> view(m_sites);
    storePicture(sites, THDiveSiteKeys::image, folder(), pasteboard, THDiveSiteKeys::lastDivelogImageHash,
                 [view](THManagedObject *object, const QImage &) {
                     auto *site = static_cast<THDiveSite *>(object);
                     // A position from the picture only for a site that has none.
                     if (site->hasGPS())
                         return;
                     // The position is read from the site's picture file, because the decoded
                     // image passed in is not where it is looked up. This relies on imageFullPath
                     // already naming the new picture.
                     const std::optional<QVariantMap> gps = THExifCache(site->imageFullPath()).gps();
                     if (!gps)
                         return;
                     site->setValueForKey(THDiveSiteKeys::gpsLat, gps->value(QStringLiteral("latitude")).toDouble());
                     site->setValueForKey(THDiveSiteKeys::gpsLon, gps->value(QStringLiteral("longitude")).toDouble());
                     // The coordinates are stored on the site either way; just the map refresh
                     // depends on the controller.
                     if (view)
                         view->refreshInspectorMapWithSite(site);
                 });
}

std::pair<QString, QString> THImageViewSite::previewOf(THManagedObject *object) const
{
    auto *site = static_cast<THDiveSite *>(object);
    // A site without a picture gives an empty path and title.
    if (!site->hasImage())
        return {};
    return {site->imageFullPath(), site->formattedDisplayName()};
}
