#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A row of a Diving Log logbook's Equipment table.
struct THDiveLog_Gear {
    qint64 gearId = 0;
    QString name;
    QString manufacturer;
    QString serial;
    QDateTime datePurchase;
    QDateTime dateLastService;
    QDateTime dateNextService;
    QString warranty;
    QString purchasedFrom;
    double price = 0;
    QByteArray photo; // PNG
    QString photoHash;
    QString uuid;
    QDateTime modified; // absent when the row has no update stamp
    int disabled = 0;
    double weight = 0; // kilograms

    // For log lines: one "Key: value" line per field.
    QString description() const
    {
        auto date = [](const QDateTime &d) { return d.isValid() ? d.toString(Qt::ISODate) : QStringLiteral("(null)"); };
        return QStringLiteral("DatePurchase: %1\nDateLastService: %2\nDateNextService: %3\nID: %4\nManufacturer: %5\n"
                              "Modified: %6\nName: %7\nPrice: %8\nSerial: %9\nShop: %10\nUUID: %11")
            .arg(date(datePurchase), date(dateLastService), date(dateNextService), QString::number(gearId),
                 manufacturer, date(modified), name, QString::number(price, 'f', 2), serial)
            .arg(purchasedFrom, uuid);
    }
};
