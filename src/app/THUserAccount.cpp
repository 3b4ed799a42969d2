#include "THUserAccount.h"

#include <QByteArray>
#include <QStringList>
#include <pwd.h>
#include <unistd.h>
#include <vector>

QString THUserAccount::fullNameFromPasswdEntry(const QString &gecos, const QString &login)
{
    // The comment field holds the full name, then office, telephone numbers and others, each
    // separated by a comma.
    QString name = gecos.section(QLatin1Char(','), 0, 0);
    if (name.contains(QLatin1Char('&'))) {
        QString capitalised = login;
        if (!capitalised.isEmpty())
            capitalised[0] = capitalised[0].toUpper();
        name.replace(QLatin1Char('&'), capitalised);
    }
    name = name.simplified();
    return name.isEmpty() ? login : name;
}

QString THUserAccount::fullUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(size_t(size), '\0');
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        const QByteArray user = qgetenv("USER");
        return QString::fromLocal8Bit(user);
    }
    return fullNameFromPasswdEntry(QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : ""),
                                   QString::fromLocal8Bit(found->pw_name ? found->pw_name : ""));
}
