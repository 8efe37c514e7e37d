// One physical bus segment: the controllers behind one USB hub, or one
// controller on a port of its own. Transfers on a hub to low-speed devices
// go one at a time, so the segment decides their order: every transfer to
// its controllers passes its gate (commands first, then polls in turn), and
// its command thread runs the commands the views queue, one after the other
// in the order they were queued, so that no view ever waits for the bus.
#ifndef ZEL_MODEL_BUS_SEGMENT_H
#define ZEL_MODEL_BUS_SEGMENT_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "io_gate.h"

class BusSegment {
public:
    // `key` names the hub ("" for a controller on its own).
    explicit BusSegment(std::string key = std::string());
    // Ends the command thread after the command it runs; the owners have
    // all forgotten their commands by then (they hold the segment).
    ~BusSegment();

    const std::string &Key() const { return key; }
    IoGate &Gate() { return gate; }

    // Runs `run` on the command thread after every command queued before
    // it. Should `owner` be forgotten first, `dropped` is called instead,
    // on the thread that forgets it.
    void Queue(const void *owner, std::function<void()> run, std::function<void()> dropped);
    // Drops the owner's queued commands (calling their `dropped`) and waits
    // until none of its commands runs any more.
    void Forget(const void *owner);
    // Commands queued or running.
    size_t Pending();
    // Whether the calling thread is a segment's command thread.
    static bool OnCommandThread();

private:
    struct Job {
        const void *owner;
        std::function<void()> run;
        std::function<void()> dropped;
    };

    void Run();

    const std::string key;
    IoGate gate;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    const void *running = nullptr; // the owner of the command running now
    bool stopping = false;
    std::thread thread; // started by the first command
};

#endif
