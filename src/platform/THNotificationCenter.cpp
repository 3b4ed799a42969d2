#include "THNotificationCenter.h"
#include "THThreadHandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

THNotificationCenter &THNotificationCenter::defaultCenter()
{
    static THNotificationCenter *center = new THNotificationCenter();
    return *center;
}

int THNotificationCenter::addObserver(const QString &name, Handler handler, const void *sender)
{
    QMutexLocker lock(&m_mutex);
    const int id = m_next++;
    m_observers.insert(id, Registration{name, sender, std::move(handler)});
    return id;
}

void THNotificationCenter::removeObserver(int id)
{
    QMutexLocker lock(&m_mutex);
    m_observers.remove(id);
}

void THNotificationCenter::post(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    THNotification n{name, sender, userInfo};
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
        THThreadHandOver::invoke(app, [this, n] { postNow(n); });
        return;
    }
    postNow(n);
}

void THNotificationCenter::postNow(const THNotification &notification)
{
    QList<Handler> handlers;
    {
        QMutexLocker lock(&m_mutex);
        QList<int> ids = m_observers.keys();
        std::sort(ids.begin(), ids.end());
        for (int id : ids) {
            const Registration &r = m_observers[id];
            if (r.name == notification.name && (!r.sender || r.sender == notification.sender))
                handlers.append(r.handler);
        }
    }
    for (const Handler &h : handlers)
        h(notification);
}
