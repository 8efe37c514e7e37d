// /sys/class/hidraw/hidrawN/device resolves into the USB tree:
// .../usb1/1-1/1-1.4/1-1.4:1.0/0003:16C0:05DF.0007; the port is the
// interface's folder name up to its ':'.
#include "usb_port.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

namespace {

// The first dash parts the bus from the port chain, and everything else must be digits or single
// dots between them: "1-1.4" passes, "usb1" and "1-" do not.
bool IsPortName(const std::string &text)
{
    // <bus>-<port>[.<port>...]
    const size_t dash = text.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == dash)
            continue;
        // A dot at index 0 already fails as `i < dash`, so text[i - 1] is never read before the
        // start. A second dash fails the digit test.
        if (c == '.' ? i < dash || i == dash + 1 || i + 1 == text.size() || text[i - 1] == '.'
                     : c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

std::string UsbPortOf(const std::string &path)
{
    const std::string prefix = "/dev/";
    if (path.compare(0, prefix.size(), prefix) != 0 ||
        path.find('/', prefix.size()) != std::string::npos)
        return "";
    const std::string link = "/sys/class/hidraw/" + path.substr(prefix.size()) + "/device";
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter;
    // on failure it returns null.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(link.c_str(), nullptr), &free);
    return resolved ? UsbPortInSysfsPath(resolved.get()) : "";
}

std::string UsbPortInSysfsPath(const std::string &tree)
{
    std::string port;
    size_t start = 0;
    while (start < tree.size()) {
        size_t end = tree.find('/', start);
        if (end == std::string::npos)
            end = tree.size();
        const std::string part = tree.substr(start, end - start);
        // "1-1.4:1.0" yields "1-1.4", while "0003:16C0:05DF.0007" yields "0003", which has no dash
        // and leaves the port found earlier.
        const size_t colon = part.find(':');
        // The interface folder: <port>:<configuration>.<interface>
        if (colon != std::string::npos && IsPortName(part.substr(0, colon)))
            port = part.substr(0, colon);
        start = end + 1;
    }
    return port;
}

std::string PlaceOf(const std::string &path)
{
    const std::string port = UsbPortOf(path);
    return port.empty() ? path : port;
}

std::string HubOfPort(const std::string &port)
{
    // The last dot counts, so nested hubs give the nearest one: "1-1.4.2" becomes "1-1.4".
    const size_t dot = port.rfind('.');
    return dot == std::string::npos ? std::string() : port.substr(0, dot);
}

std::string BusSegmentOf(const std::string &path)
{
    // An empty port has no dot either, so an unresolved path also ends up without a hub.
    const std::string hub = HubOfPort(UsbPortOf(path));
    return hub.empty() ? std::string() : "hub " + hub;
}
