// The thread that runs one device's polls: each request becomes one Fetch,
// and its snapshot waits until the views' thread takes it. A request made
// while the previous poll is still running or not yet taken is refused, so
// a slow controller never builds a backlog; it is remembered, though, and
// the next poll starts as soon as the snapshot is taken. On a hub too busy
// for the poll period, every controller's period then stretches by the same
// amount, not by where its poll happened to end between two requests.
#ifndef ZEL_MODEL_POLL_WORKER_H
#define ZEL_MODEL_POLL_WORKER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "zel_device.h"

class PollWorker {
public:
    // `wake` is called on the worker thread each time a snapshot is ready.
    PollWorker(ZelDevice *device, std::function<void()> wake);
    // Stops and joins the thread.
    ~PollWorker();

    ZelDevice *Device() const { return device; }
    // Starts one poll; false when the previous one is running or untaken
    // (the next one then starts when it is taken).
    bool Request();
    // The snapshot of the finished poll, if there is one.
    bool Take(PollSnapshot *snapshot);
    // Whether a poll is asked for, running or waiting to be taken.
    bool Busy();
    // Lets the thread end after the poll it is running (without waiting).
    void Stop();

private:
    enum State { IDLE, REQUESTED, FETCHING, READY };

    void Run();

    ZelDevice *const device;
    const std::function<void()> wake;
    std::mutex mutex;
    std::condition_variable changed;
    State state = IDLE;
    bool stopping = false;
    bool requestedWhileBusy = false;
    PollSnapshot result;
    std::thread thread;
};

#endif
