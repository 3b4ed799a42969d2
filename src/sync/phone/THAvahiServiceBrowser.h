#pragma once

#include "sync/phone/THPhoneServiceBrowser.h"

#include <QHash>
#include <QString>
#include <memory>

struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
class THAvahiQtPoll;

// The service browser over the Avahi daemon (libavahi-client), driven by Qt's event loop through
// THAvahiQtPoll. Browses IPv4 only, in the default domain. Without a daemon, browsing reports
// browsingFailed with Avahi's message. Lives on the GUI thread.
class THAvahiServiceBrowser : public THPhoneServiceBrowser {
public:
    THAvahiServiceBrowser();
    ~THAvahiServiceBrowser() override;

    bool searchForServicesOfType(const QString &type) override;
    void resolve(const THPhoneService &service, int timeoutMs) override;
    void stopResolving(const THPhoneService &service) override;

private:
    struct Resolve;
    static QString keyOf(const THPhoneService &service);
    void resolved(Resolve *resolve, bool found, const THResolvedPhoneService &result, const QString &reason);

    std::unique_ptr<THAvahiQtPoll> m_poll;
    AvahiClient *m_client = nullptr;
    AvahiServiceBrowser *m_browser = nullptr;
    QHash<QString, Resolve *> m_resolves;

    friend struct THAvahiCallbacks;
};
