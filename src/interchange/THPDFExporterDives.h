#pragma once

#include "interchange/THPDFExporter.h"

#include <QHash>
#include <QImage>

class THDive;

// Dives as log-book pages: for each dive a log page (profile graph, statistics with the rating in
// stars, gear, dive information, verification with stamp, signature and check boxes, footer with
// the diver's running total), then, as the settings ask, notes pages and photo pages (twelve
// photos a page). With createBlank an empty log sheet follows the dives. The print view is asked
// to show the file only when notify is set.
class THPDFExporterDives : public THPDFExporter {
public:
    static constexpr double border = 20;

protected:
    bool openOutput(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

    // One labelled row: "<label>:" ending 20 points left of x, the value from x; y moves down 60.
    void drawValue(const QString &value, const QString &key, double x, double &y);
    // The log page, notes pages and photo pages of one dive (null: the blank sheet).
    void drawDive(const Job &job, THDive *dive);

private:
    void drawLogPage(const Job &job, THDive *dive);
    void drawNotesPages(THDive &dive);
    void drawPhotoPages(THDive &dive);
    void drawFooterForDive(THDive *dive);
    QImage gearImage(const THManagedObject &item);

    QHash<QString, QImage> m_gearImages; // by the item's uuid, for the whole job
};
