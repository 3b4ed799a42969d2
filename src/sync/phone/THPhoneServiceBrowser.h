#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// A phone logbook app found on the local network (a DNS-SD service).
struct THPhoneService {
    QString name;
    QString type;
    QString domain;
    int interfaceIndex = -1; // the network interface it was seen on
    bool operator==(const THPhoneService &o) const
    {
        return name == o.name && type == o.type && domain == o.domain && interfaceIndex == o.interfaceIndex;
    }
};

// What a resolve found: the service's addresses and port, and the subnets of the interface the
// service was seen on (network address and prefix length), against which the addresses are
// checked before anything is connected.
struct THResolvedPhoneService {
    QList<QHostAddress> addresses;
    quint16 port = 0;
    QList<QPair<QHostAddress, int>> interfaceSubnets;
};

// What the browser reports; every call arrives on the thread that owns the browser.
class THPhoneServiceBrowserDelegate {
public:
    virtual ~THPhoneServiceBrowserDelegate() = default;
    virtual void didFindService(const THPhoneService &service) = 0;
    virtual void didRemoveService(const THPhoneService &service) = 0;
    virtual void didResolveService(const THPhoneService &service, const THResolvedPhoneService &resolved) = 0;
    virtual void didNotResolveService(const THPhoneService &service, const QString &reason) = 0;
    // Browsing cannot go on (no service daemon, for one).
    virtual void browsingFailed(const QString &reason) = 0;
};

// Finds services of one type in the default domain, over IPv4, and resolves them. The desktop
// only browses: it advertises nothing and listens on no port.
class THPhoneServiceBrowser {
public:
    virtual ~THPhoneServiceBrowser() = default;
    void setDelegate(THPhoneServiceBrowserDelegate *delegate) { m_delegate = delegate; }
    THPhoneServiceBrowserDelegate *delegate() const { return m_delegate; }

    // Starts browsing for the type ("_divelogsync._tcp."). False (and browsingFailed) when
    // browsing cannot start.
    virtual bool searchForServicesOfType(const QString &type) = 0;
    // Resolves a found service; the answer comes through the delegate, or didNotResolveService
    // after timeoutMs.
    virtual void resolve(const THPhoneService &service, int timeoutMs) = 0;
    // Stops a resolve that is under way (its answer is not reported).
    virtual void stopResolving(const THPhoneService &service) = 0;

private:
    THPhoneServiceBrowserDelegate *m_delegate = nullptr;
};
