#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantMap>
#include <functional>

// Named notifications with a payload, delivered on the main thread. A notification posted on
// another thread is queued to the main thread; without a running application object it is
// delivered at once on the posting thread.
struct THNotification {
    QString name;
    const void *sender = nullptr;
    QVariantMap userInfo;
};

class THNotificationCenter {
public:
    static THNotificationCenter &defaultCenter();

    using Handler = std::function<void(const THNotification &)>;
    // Observes notifications of that name (any sender when sender is null). Returns an id for
    // removeObserver.
    int addObserver(const QString &name, Handler handler, const void *sender = nullptr);
    void removeObserver(int id);

    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});
    // Delivers on the calling thread, whatever thread it is.
    void postNow(const THNotification &notification);

private:
    struct Registration {
        QString name;
        const void *sender;
        Handler handler;
    };
    QMutex m_mutex;
    QHash<int, Registration> m_observers;
    int m_next = 1;
};
