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
    // The observers are called in the order they registered, outside the lock, so that a handler
    // may add or remove observers. One that an earlier handler of the same post removed is not
    // called: its owner may be gone with it (a window closed by the first handler).
    QList<int> matching;
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_observers.cbegin(); it != m_observers.cend(); ++it)
            if (it->name == notification.name && (!it->sender || it->sender == notification.sender))
                matching.append(it.key());
    }
    std::sort(matching.begin(), matching.end());
    for (int id : std::as_const(matching)) {
        Handler handler;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_observers.constFind(id);
            if (it == m_observers.cend())
                continue;
            handler = it->handler;
        }
        handler(notification);
    }
}
