/*
 * Judges reachability from local interface state and the configured addresses alone; it sends no
 * traffic, so true does not prove that a server answers.
 */
#include "platform/linux/LinuxReachability.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform::linux_impl {

bool LinuxReachability::NonLoopbackInterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
        // Interfaces without an address are listed with a null ifa_addr.
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK))
            continue;
        if (!(a->ifa_flags & IFF_UP) || !(a->ifa_flags & IFF_RUNNING))
            continue;
        up = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return up;
}

bool LinuxReachability::IsInternetAvailable() const {
    return mServicesOnLoopback.load() || NonLoopbackInterfaceUp();
}

void LinuxReachability::SetServiceUrls(const std::vector<std::string>& urls) {
    bool anyService = false, allLoopback = true;
    for (const auto& url : urls) {
        if (url.empty())
            continue;
        anyService = true;
        allLoopback = allLoopback && IsLoopbackHost(url);
    }
    // One remote address among loopback ones makes this false, and so does a list with no
    // non-empty address.
    mServicesOnLoopback = anyService && allLoopback;
}

}  // namespace platform::linux_impl
