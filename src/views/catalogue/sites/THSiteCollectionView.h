#pragma once

#include "views/catalogue/kit/THSelectionImageView.h"
#include "views/catalogue/kit/THSuperCollectionView.h"

#include <QHash>
#include <QImage>
#include <optional>

class QMenu;
class THViewControllerSites;

// The card of a dive site (310 x 170): the site's picture (or a dive photo) as a rounded
// thumbnail, its stars, name, location, country and flag, how many dives were made there and
// their average depth, deepest depth and average temperature. Right- or Control-click offers
// "View Dives"; the close box deletes the site.
class THSiteCollectionView : public THCatalogueCard<THSiteCollectionView, 310, 170> {
    Q_OBJECT
public:
    // Longest name shown whole; longer names are cut there and end in "...".
    static constexpr int nameLimit = 32;

    void bindToObject(THManagedObject *object) override;
    void drawRect(QPainter &painter) override;
    void clickedDeleteBox() override;

    // The texts the card draws (tests read them).
    static QString displayName(const QString &name);
    static QString diveLine(int diveCount);
    // A depth figure: "None" when no dive of the site holds that depth, else the short depth text
    // (a held 0 included).
    static QString depthFigure(const std::optional<double> &metres);
    // The flag of a country text, read once per text and kept for every card.
    static QImage flagImageForCountry(const QString &country);
    static int flagCacheSize();

    // The context menu ("View Dives" carrying the card's uuid); the caller owns it.
    QMenu *makeContextMenu() override { return viewDivesMenu(); }
    void viewAssociatedDives() override;

    QString name, location, country, image;
    int diveCount = 0;
    int averageRating = 0;
    std::optional<double> averageDepth, maxDepth; // absent when no dive holds the depth
    std::optional<double> averageTemperature;

protected:
    QWidget *editPanelView() const override;
};

// The well of the site panel: the picture of the sites selected in the sites view. A new
// picture is written for every selected site (each its own file and hash); a site without a
// position takes the picture's GPS position. Delete clears the sites' pictures.
class THImageViewSite : public THSelectionImageView {
    Q_OBJECT
public:
    explicit THImageViewSite(THViewControllerSites *sites, QWidget *parent = nullptr);
    void deleteKeyPressed() override;
    void changeImageWithPasteboard(const QMimeData *pasteboard) override;

protected:
    std::pair<QString, QString> previewOf(THManagedObject *object) const override;

private:
    THViewControllerSites *m_sites;
};
