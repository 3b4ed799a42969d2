/*
 * Finds phones on the local network through the Avahi daemon and resolves them to an IPv4 address
 * and port. A search creates the client on first use and then one browser, whose events go to the
 * delegate as found or removed services. Each resolve runs as its own Resolve record, kept in
 * m_resolves by service, and ends by an answer, a failure or its timer, all of which meet in
 * resolved(). Avahi's callbacks arrive through the Qt poll object, so it has to outlive the
 * client.
 */
#include "sync/phone/THAvahiServiceBrowser.h"

#include "platform/THLog.h"
#include "sync/phone/THAvahiQtPoll.h"

#include <QNetworkInterface>
#include <QTimer>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

// One attempt to resolve a service. It is the user data of its Avahi resolver, so it must live
// until that resolver is freed.
struct THAvahiServiceBrowser::Resolve {
    THAvahiServiceBrowser *owner = nullptr;
    THPhoneService service;
    AvahiServiceResolver *resolver = nullptr;
    QTimer timer;
};

namespace {

// Without a client there is no error number to read, so the general failure text is used.
QString avahiMessage(AvahiClient *client)
{
    return QString::fromUtf8(avahi_strerror(client ? avahi_client_errno(client) : AVAHI_ERR_FAILURE));
}

// The IPv4 subnets of a network interface, by its index.
QList<QPair<QHostAddress, int>> subnetsOf(int interfaceIndex)
{
    QList<QPair<QHostAddress, int>> subnets;
    const QNetworkInterface iface = QNetworkInterface::interfaceFromIndex(interfaceIndex);
    // An index that matches no interface gives no entries, and so an empty list.
    for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && entry.prefixLength() >= 0)
            subnets.append({entry.ip(), entry.prefixLength()});
    }
    return subnets;
}

}

// Plain static functions, as Avahi's C interface needs. The user data is the browser object for
// client and browse, but the Resolve record for resolve.
struct THAvahiCallbacks {
    static void client(AvahiClient *client, AvahiClientState state, void *userdata)
    {
        auto *self = static_cast<THAvahiServiceBrowser *>(userdata);
        // Avahi can call this before avahi_client_new has returned, when m_client is not yet set,
        // so the message is read from the client passed in.
        if (state == AVAHI_CLIENT_FAILURE && self->delegate())
            self->delegate()->browsingFailed(avahiMessage(client));
    }

    static void browse(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                       const char *name, const char *type, const char *domain, AvahiLookupResultFlags, void *userdata)
    {
        auto *self = static_cast<THAvahiServiceBrowser *>(userdata);
        if (!self->delegate())
            return;
        THPhoneService service;
        // Avahi passes null for these on events that concern no single service, such as a failure.
        service.name = QString::fromUtf8(name ? name : "");
        service.type = QString::fromUtf8(type ? type : "");
        service.domain = QString::fromUtf8(domain ? domain : "");
        // A phone reachable over two interfaces is reported once for each; the index keeps the two
        // apart.
        service.interfaceIndex = interface;
        switch (event) {
        case AVAHI_BROWSER_NEW:
            self->delegate()->didFindService(service);
            break;
        case AVAHI_BROWSER_REMOVE:
            self->delegate()->didRemoveService(service);
            break;
        case AVAHI_BROWSER_FAILURE:
            self->delegate()->browsingFailed(avahiMessage(self->m_client));
            break;
        // The remaining events only tell how far the browsing has come, and the delegate is not
        // told of them.
        default:
            break;
        }
    }

    static void resolve(AvahiServiceResolver *, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                        const char *, const char *, const char *, const char *, const AvahiAddress *address,
                        uint16_t port, AvahiStringList *, AvahiLookupResultFlags, void *userdata)
    {
        auto *resolve = static_cast<THAvahiServiceBrowser::Resolve *>(userdata);
        THResolvedPhoneService result;
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            result.addresses.append(QHostAddress(QString::fromLatin1(text)));
            result.port = port;
            result.interfaceSubnets = subnetsOf(interface);
            // This call frees the resolver and schedules the record's deletion, so nothing may use
            // either after it.
            resolve->owner->resolved(resolve, true, result, QString());
        } else {
            resolve->owner->resolved(resolve, false, result, avahiMessage(resolve->owner->m_client));
        }
    }
};

THAvahiServiceBrowser::THAvahiServiceBrowser() : m_poll(std::make_unique<THAvahiQtPoll>()) {}

// Resolvers and browser go before the client, because freeing the client frees what still belongs
// to it. The records are deleted here and not through stopResolving, which would change m_resolves
// during the loop. The delegate hears nothing of the attempts dropped.
THAvahiServiceBrowser::~THAvahiServiceBrowser()
{
    for (Resolve *resolve : std::as_const(m_resolves)) {
        if (resolve->resolver)
            avahi_service_resolver_free(resolve->resolver);
        delete resolve;
    }
    if (m_browser)
        avahi_service_browser_free(m_browser);
    if (m_client)
        avahi_client_free(m_client);
}

// The interface is part of the key, so the same name, type and domain on interfaces 2 and 3 are
// two services that can be resolved side by side.
QString THAvahiServiceBrowser::keyOf(const THPhoneService &service)
{
    return QStringLiteral("%1\n%2\n%3\n%4").arg(service.name, service.type, service.domain).arg(service.interfaceIndex);
}

// Returns true when a browser is running, including one from an earlier call, in which case the
// type is not looked at. If only the browser cannot be made, the client is kept and the next call
// tries again with it.
bool THAvahiServiceBrowser::searchForServicesOfType(const QString &type)
{
    if (!m_client) {
        int error = 0;
        // With no flags set, this fails when the Avahi daemon is not running.
        m_client = avahi_client_new(m_poll->poll(), AvahiClientFlags(0), THAvahiCallbacks::client, this, &error);
        if (!m_client) {
            const QString reason = QString::fromUtf8(avahi_strerror(error));
            THLog(QStringLiteral("[PhoneSync] Browsing for phones is not possible: %1").arg(reason));
            if (delegate())
                delegate()->browsingFailed(reason);
            return false;
        }
    }
    if (m_browser)
        return true;
    // A type may come with a closing dot, which is dropped for Avahi: "_http._tcp." becomes
    // "_http._tcp".
    QByteArray bareType = type.toUtf8();
    if (bareType.endsWith('.'))
        bareType.chop(1);
    // Browses on every interface, for IPv4 only, in the default domain, which the null stands for.
    m_browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, bareType.constData(), nullptr,
                                          AvahiLookupFlags(0), THAvahiCallbacks::browse, this);
    if (!m_browser) {
        const QString reason = avahiMessage(m_client);
        THLog(QStringLiteral("[PhoneSync] Browsing for phones is not possible: %1").arg(reason));
        if (delegate())
            delegate()->browsingFailed(reason);
        return false;
    }
    return true;
}

void THAvahiServiceBrowser::resolve(const THPhoneService &service, int timeoutMs)
{
    // A new request replaces a running one for the same service; the delegate gets no answer for
    // the old one.
    stopResolving(service);
    if (!m_client) {
        if (delegate())
            delegate()->didNotResolveService(service, avahiMessage(nullptr));
        return;
    }
    auto *resolve = new Resolve;
    resolve->owner = this;
    resolve->service = service;
    // Entered before the resolver is made, so that resolved() can find and remove the record even
    // if making it fails.
    m_resolves.insert(keyOf(service), resolve);
    resolve->resolver = avahi_service_resolver_new(m_client, service.interfaceIndex, AVAHI_PROTO_INET,
                                                   service.name.toUtf8().constData(), service.type.toUtf8().constData(),
                                                   service.domain.toUtf8().constData(), AVAHI_PROTO_INET,
                                                   AvahiLookupFlags(0), THAvahiCallbacks::resolve, resolve);
    if (!resolve->resolver) {
        resolved(resolve, false, {}, avahiMessage(m_client));
        return;
    }
    resolve->timer.setSingleShot(true);
    // The answer and the timer race; whichever comes first calls resolved(), which stops the
    // other, so the delegate gets one result for each attempt.
    QObject::connect(&resolve->timer, &QTimer::timeout, &resolve->timer,
                     [this, resolve] { resolved(resolve, false, {}, QStringLiteral("timed out")); });
    resolve->timer.start(timeoutMs);
}

// Ends an attempt without telling the delegate; does nothing when none is running for the service.
void THAvahiServiceBrowser::stopResolving(const THPhoneService &service)
{
    Resolve *resolve = m_resolves.take(keyOf(service));
    if (!resolve)
        return;
    if (resolve->resolver)
        avahi_service_resolver_free(resolve->resolver);
    resolve->timer.stop();
    resolve->timer.disconnect();
    // The call may come from the record's own timer signal, so the record and its timer are
    // deleted once the event loop runs again.
    QTimer::singleShot(0, [resolve] { delete resolve; });
}

void THAvahiServiceBrowser::resolved(Resolve *resolve, bool found, const THResolvedPhoneService &result,
                                     const QString &reason)
{
    // A copy, because the record may be deleted while the delegate is still using the service.
    const THPhoneService service = resolve->service;
    // Cleared away before the delegate is told, so that it can resolve the same service again from
    // its callback without the new attempt being removed here.
    stopResolving(service);
    if (!delegate())
        return;
    if (found)
        delegate()->didResolveService(service, result);
    else
        delegate()->didNotResolveService(service, reason);
}
