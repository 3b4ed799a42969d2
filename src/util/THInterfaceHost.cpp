#include "util/THInterfaceHost.h"

#include "util/THUtilities+Interface.h"

#include <atomic>

// The one installed host. Notifications may ask for it from any thread.
namespace {
std::atomic<THInterfaceHost *> installedHost{nullptr};
}

namespace THUtilities {

void setInterfaceHost(THInterfaceHost *host)
{
    installedHost.store(host);
}

THInterfaceHost *interfaceHost()
{
    return installedHost.load();
}

}
