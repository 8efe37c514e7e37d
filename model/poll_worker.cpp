// One device's poll thread.
#include "poll_worker.h"

PollWorker::PollWorker(ZelDevice *dev, std::function<void()> wakeUp)
    : device(dev), wake(std::move(wakeUp)), thread([this] { Run(); })
{
}

PollWorker::~PollWorker()
{
    Stop();
    thread.join();
}

bool PollWorker::Request()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return false;
        if (state != IDLE) {
            requestedWhileBusy = true;
            return false;
        }
        state = REQUESTED;
    }
    changed.notify_one();
    return true;
}

bool PollWorker::Take(PollSnapshot *snapshot)
{
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state != READY)
            return false;
        *snapshot = result;
        again = requestedWhileBusy && !stopping;
        requestedWhileBusy = false;
        state = again ? REQUESTED : IDLE;
    }
    if (again)
        changed.notify_one();
    return true;
}

bool PollWorker::Busy()
{
    std::lock_guard<std::mutex> lock(mutex);
    return state != IDLE;
}

void PollWorker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_one();
}

void PollWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || state == REQUESTED; });
        if (stopping)
            return;
        state = FETCHING;
        lock.unlock();
        PollSnapshot snapshot;
        const bool fetched = device->Fetch(&snapshot);
        lock.lock();
        if (!fetched) {
            state = IDLE; // a lost controller: nothing to show
            requestedWhileBusy = false;
            continue;
        }
        result = snapshot;
        state = READY;
        lock.unlock();
        wake();
        lock.lock();
    }
}
