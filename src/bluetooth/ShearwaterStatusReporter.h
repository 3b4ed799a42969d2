#pragma once

#include <QObject>
#include <QString>

// What every link and transport of the Shearwater stack has: the two status reports "Info"
// (progress, success) and "Error" (failures), each carrying one status string of
// ShearwaterStatusCodes. Observers connect to the reporter they care about with a direct
// connection, so they have run before the report returns (the stack relies on that order: an
// observer may start the next command before the reporting layer calls its completion).
class ShearwaterStatusReporter : public QObject {
    Q_OBJECT
public:
    // The names the two reports go by.
    static inline const QString infoName = QStringLiteral("Info");
    static inline const QString errorName = QStringLiteral("Error");

    explicit ShearwaterStatusReporter(QObject *parent = nullptr) : QObject(parent) {}

    // Connects the two reports of reporter (when it is one) to receiver's handlers, directly.
    template <typename Receiver>
    static void observe(QObject *reporter, Receiver *receiver, void (Receiver::*info)(const QString &),
                        void (Receiver::*error)(const QString &))
    {
        auto *r = qobject_cast<ShearwaterStatusReporter *>(reporter);
        if (!r)
            return;
        QObject::connect(r, &ShearwaterStatusReporter::info, receiver, info, Qt::DirectConnection);
        QObject::connect(r, &ShearwaterStatusReporter::error, receiver, error, Qt::DirectConnection);
    }

    // Reports status as "Info" or "Error".
    virtual void linkStatusInfo(const QString &status) { Q_EMIT info(status); }
    virtual void linkStatusError(const QString &status) { Q_EMIT error(status); }

Q_SIGNALS:
    void info(const QString &status);
    void error(const QString &status);
};
