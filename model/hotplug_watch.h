// Tells its owner when a controller's hidraw node appears or goes away,
// without opening any node: the owner opens what is new on its own thread,
// and controllers it holds already cost no transfer.
//
// Two sources feed one picture of the nodes present:
// - udev's events on the `hidraw` subsystem (a libudev monitor), at once;
// - a look at sysfs every `lookInterval` (directory entries and a few small
//   attribute files of our nodes; no USB traffic). It runs always, beside
//   the monitor: a monitor cannot tell whether events will ever come (in a
//   container or a chroot its socket opens and stays silent), and the
//   kernel drops events when a burst overruns the socket. While udev runs,
//   the look counts a node only once udev has handled it, so that nobody
//   opens it before it has its owner and mode.
// Changes settle before they are told: the picture is published once no
// change came for `settleQuiet` (or `settleLimit` after the first one), so
// a loose cable's burst comes out as its final state, and an add and a
// remove of one node inside the window cancel.
#ifndef ZEL_MODEL_HOTPLUG_WATCH_H
#define ZEL_MODEL_HOTPLUG_WATCH_H

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_sysfs.h"

// One difference between what the owner was told and what is present now.
struct HotplugChange {
    enum class Kind { Removed, Added };
    Kind kind;
    HidrawNode node; // for a removal: the node as it was told
};

// The changes from one picture of the present nodes to another: removals
// first, then additions, each sorted by path. A node that went away and
// came back (a new `instance`, on the same or another path) gives both.
std::vector<HotplugChange> CompareNodes(const std::vector<HidrawNode> &before,
                                        const std::vector<HidrawNode> &after);

// The present nodes the owner should open: the usable ones (not passive)
// whose path it holds no controller on. Paths compare with hidapi's
// connection paths.
std::vector<HidrawNode> NodesToOpen(const std::vector<HidrawNode> &present,
                                    const std::set<std::string> &attachedPaths);

class HotplugWatch {
public:
    struct Options {
        HidrawSysfs where;
        bool udevEvents = true; // false: the look alone, as where udev is absent
        std::chrono::milliseconds lookInterval{2000}; // zero: no look
        std::chrono::milliseconds settleQuiet{100};   // publish once no change came for this long,
        std::chrono::milliseconds settleLimit{1000};  // or this long after the first change
    };

    // The options the programs start with: the defaults, except that
    // ZEL_HOTPLUG_NO_UDEV=1 in the environment (a test and diagnostic
    // switch) leaves udev's events unheard, so that the sysfs look works
    // alone, as where udev is absent.
    static Options ProgramOptions();

    HotplugWatch();
    explicit HotplugWatch(Options options);
    // Stops the watch; changes not taken are dropped.
    ~HotplugWatch();
    HotplugWatch(const HotplugWatch &) = delete;
    HotplugWatch &operator=(const HotplugWatch &) = delete;

    // Listens, takes the first look (the nodes present now are the
    // starting picture, not changes) and starts the thread. `wake` is called
    // on the watch's thread whenever there are changes to take; it must not
    // block, nor call Stop. Start the watch before the owner's first full
    // scan: a node that comes in between is then told as added, and the
    // owner, holding it already, leaves it alone. A second Start without
    // Stop does nothing. Without udev's monitor the look works alone;
    // throws std::runtime_error only when no eventfd can be made.
    void Start(std::function<void()> wake);
    // Joins the thread and lets go of the monitor; pending changes are
    // dropped. Safe to call more than once.
    void Stop();

    // The changes since the last call (from the starting picture at first),
    // in the order to act on them. Any thread.
    std::vector<HotplugChange> TakeChanges();
    // The nodes present, as last published. Any thread.
    std::vector<HidrawNode> Present() const;
    // True while udev's events are listened to (false: the look alone).
    bool ListensToUdev() const;

private:
    void Run();
    void ReadMonitor();
    void Look();
    void Publish();

    const Options options;
    std::function<void()> wake;
    std::thread thread;
    int stopFd = -1;
    struct udev *udev = nullptr;
    struct udev_monitor *monitor = nullptr;
    std::atomic<bool> listening{false};

    // The watch thread's own: the nodes present as its sources say, by path.
    std::map<std::string, HidrawNode> current;
    bool pending = false;
    std::chrono::steady_clock::time_point firstChange, lastChange;

    mutable std::mutex mutex;
    std::vector<HidrawNode> published; // guarded by mutex
    std::vector<HidrawNode> told;      // guarded by mutex: what TakeChanges gave
};

#endif
