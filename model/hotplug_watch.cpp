// The hot-plug watch: one thread that waits on udev's monitor socket, its
// stop signal and the next look or settle deadline.
#include "hotplug_watch.h"

#include <errno.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

std::vector<HotplugChange> CompareNodes(const std::vector<HidrawNode> &before,
                                        const std::vector<HidrawNode> &after)
{
    std::map<std::string, const HidrawNode *> was, is;
    for (const HidrawNode &node : before)
        was[node.path] = &node;
    for (const HidrawNode &node : after)
        is[node.path] = &node;
    std::vector<HotplugChange> changes;
    for (const auto &entry : was) {
        auto now = is.find(entry.first);
        if (now == is.end() || *now->second != *entry.second)
            changes.push_back({HotplugChange::Kind::Removed, *entry.second});
    }
    for (const auto &entry : is) {
        auto then = was.find(entry.first);
        if (then == was.end() || *then->second != *entry.second)
            changes.push_back({HotplugChange::Kind::Added, *entry.second});
    }
    return changes;
}

std::vector<HidrawNode> NodesToOpen(const std::vector<HidrawNode> &present,
                                    const std::set<std::string> &attachedPaths)
{
    std::vector<HidrawNode> open;
    for (const HidrawNode &node : present)
        if (!node.passive && attachedPaths.count(node.path) == 0)
            open.push_back(node);
    return open;
}

HotplugWatch::Options HotplugWatch::ProgramOptions()
{
    Options options;
    const char *noUdev = getenv("ZEL_HOTPLUG_NO_UDEV");
    if (noUdev && strcmp(noUdev, "1") == 0)
        options.udevEvents = false;
    return options;
}

HotplugWatch::HotplugWatch() : HotplugWatch(Options())
{
}

HotplugWatch::HotplugWatch(Options options) : options(std::move(options))
{
}

HotplugWatch::~HotplugWatch()
{
    Stop();
}

void HotplugWatch::Start(std::function<void()> wakeFn)
{
    if (thread.joinable())
        return;
    stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0)
        throw std::runtime_error(std::string("hot-plug watch: eventfd: ") + strerror(errno));
    wake = std::move(wakeFn);

    // Listening starts before the first look, so nothing falls between them.
    if (options.udevEvents) {
        udev = udev_new();
        if (udev)
            monitor = udev_monitor_new_from_netlink(udev, "udev");
        if (monitor &&
            (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
             udev_monitor_enable_receiving(monitor) < 0)) {
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
        listening = monitor != nullptr;
    }

    current.clear();
    for (HidrawNode &node : ListControllerNodes(options.where))
        current[node.path] = std::move(node);
    pending = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        published.clear();
        for (const auto &entry : current)
            published.push_back(entry.second);
        told = published;
    }
    thread = std::thread(&HotplugWatch::Run, this);
}

void HotplugWatch::Stop()
{
    if (thread.joinable()) {
        const uint64_t one = 1;
        while (write(stopFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    listening = false;
    if (monitor)
        udev_monitor_unref(monitor);
    monitor = nullptr;
    if (udev)
        udev_unref(udev);
    udev = nullptr;
    if (stopFd >= 0)
        close(stopFd);
    stopFd = -1;
    wake = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    published.clear();
    told.clear();
}

std::vector<HotplugChange> HotplugWatch::TakeChanges()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<HotplugChange> changes = CompareNodes(told, published);
    told = published;
    return changes;
}

std::vector<HidrawNode> HotplugWatch::Present() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return published;
}

bool HotplugWatch::ListensToUdev() const
{
    return listening;
}

void HotplugWatch::Run()
{
    using Clock = std::chrono::steady_clock;
    const bool looking = options.lookInterval.count() > 0;
    Clock::time_point nextLook = Clock::now() + options.lookInterval;
    for (;;) {
        Clock::time_point deadline = Clock::time_point::max();
        if (looking)
            deadline = nextLook;
        if (pending)
            deadline = std::min(
                {deadline, lastChange + options.settleQuiet, firstChange + options.settleLimit});
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60 * 1000));
        }

        pollfd fds[2] = {{stopFd, POLLIN, 0},
                         {monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0}};
        const int ready = poll(fds, monitor ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR)
            poll(nullptr, 0, 100); // out of memory for a moment: wait, then try again
        if (ready > 0 && fds[0].revents)
            return;
        if (ready > 0 && monitor && (fds[1].revents & POLLIN))
            ReadMonitor();

        const Clock::time_point now = Clock::now();
        if (looking && now >= nextLook) {
            Look();
            nextLook = Clock::now() + options.lookInterval;
        }
        if (pending &&
            (now >= lastChange + options.settleQuiet || now >= firstChange + options.settleLimit))
            Publish();
    }
}

void HotplugWatch::ReadMonitor()
{
    // The socket is non-blocking: take every event that is queued.
    while (udev_device *device = udev_monitor_receive_device(monitor)) {
        const char *action = udev_device_get_action(device);
        const char *sysname = udev_device_get_sysname(device);
        const char *syspath = udev_device_get_syspath(device);
        if (action && sysname && syspath) {
            const std::string path = std::string("/dev/") + sysname;
            const std::string instance = HidInstanceOfHidrawPath(syspath);
            auto known = current.find(path);
            bool changed = false;
            if (strcmp(action, "remove") == 0) {
                // A late removal of an earlier plug leaves a newer one alone.
                if (known != current.end() && known->second.instance == instance) {
                    current.erase(known);
                    changed = true;
                }
            } else {
                // udev has handled the node before it tells; sysfs says
                // whether it is a controller's and is still there.
                HidrawNode node;
                if (DescribeControllerNode(options.where, sysname, false, &node)) {
                    if (known == current.end() || known->second != node) {
                        current[path] = std::move(node);
                        changed = true;
                    }
                } else if (known != current.end() && known->second.instance == instance) {
                    current.erase(known);
                    changed = true;
                }
            }
            if (changed) {
                const auto now = std::chrono::steady_clock::now();
                if (!pending)
                    firstChange = now;
                lastChange = now;
                pending = true;
            }
        }
        udev_device_unref(device);
    }
}

void HotplugWatch::Look()
{
    std::map<std::string, HidrawNode> seen;
    for (HidrawNode &node : ListControllerNodes(options.where))
        seen[node.path] = std::move(node);
    if (seen == current)
        return;
    current = std::move(seen);
    const auto now = std::chrono::steady_clock::now();
    if (!pending)
        firstChange = now;
    lastChange = now;
    pending = true;
}

void HotplugWatch::Publish()
{
    pending = false;
    std::vector<HidrawNode> picture;
    for (const auto &entry : current)
        picture.push_back(entry.second);
    bool news;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (picture == published)
            return; // the burst ended where it began
        published = std::move(picture);
        news = published != told;
    }
    if (news && wake)
        wake();
}
