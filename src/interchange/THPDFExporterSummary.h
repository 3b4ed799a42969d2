#pragma once

#include "interchange/THPDFExporter.h"

class THDiver;

// A compact summary of many dives, nine to a page in date order: a profile thumbnail, the rating
// in stars, a heading with the dive number, date and site, and four rows of figures. The title
// names the diver with the most dives; that diver's running totals (durations) give each of their
// dives its bottom time so far. The finished file is always shown in the print view.
class THPDFExporterSummary : public THPDFExporter {
public:
    static constexpr double border = 10;
    static constexpr double indent = 150;
    // The distance between blocks and the height of a block's top line above its base line.
    static constexpr double step = (pageHeight - 2 * border - 150 - 50) / 9;
    static constexpr double topLine = step - 80;

    // The diver with the most of the dives (of equal counts, the first to reach it); null when
    // none has one.
    static THDiver *diverForDives(const QList<THManagedObject *> &dives);

protected:
    bool openOutput(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

    // "<label>:" in Helvetica Bold 21 ending at x, the value in Helvetica 21 from x + 10.
    void drawKey(const QString &key, const QString &value, double x, double y);
    // n stars centred under the thumbnail.
    void drawStars(int n, double y);

private:
    QList<THManagedObjectID> m_order;
    QString m_diverName; // empty: no diver titles the report
};
