#pragma once

#include "interchange/THPDFExporter.h"

// Gear items as sheets, five to a page (sorted by manufacturer, then name), each with its
// picture, usage and purchase data. The finished file is always shown in the print view.
class THPDFExporterGear : public THPDFExporter {
public:
    static constexpr double border = 20;
    static constexpr double indent = 150;

protected:
    bool openOutput(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    QString progressText(qsizetype position, qsizetype total) const override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

    // The label in Helvetica Bold 30 at (x, y), the value in Helvetica 30 at (x + 175, y).
    void drawKey(const QString &key, const QString &value, double x, double y);

private:
    QList<THManagedObjectID> m_order;
};

// Certification cards, two to a page (sorted by the date attained), each with the front and back
// of the card and the certification's data. The finished file is always shown in the print view.
class THPDFExporterCerts : public THPDFExporter {
public:
    static constexpr double border = 20;
    static constexpr double indent = 150;

protected:
    bool openOutput(Job &job, QString *error) override;
    bool writeItem(Job &job, THManagedObject &item, qsizetype position, QString *error) override;
    bool closeOutput(Job &job, QString *error) override;
    QString progressText(qsizetype position, qsizetype total) const override;
    void complete(THExportHost &host, quint64 count, THExportOutcome outcome) override;

    // The label in Helvetica Bold 30 at (x, y), the value in Helvetica 30 at (x + 300, y).
    void drawKey(const QString &key, const QString &value, double x, double y);
    // A card image fitted into 550 by 550 with corners of radius 30, its top at yc; on the right
    // it ends at x = 1578.
    void drawCard(const QImage &image, double x, double yc, bool onRight);

private:
    QList<THManagedObjectID> m_order;
};
