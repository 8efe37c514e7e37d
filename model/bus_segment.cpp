// A bus segment's gate and command thread.
#include "bus_segment.h"

#include <utility>
#include <vector>

namespace {

// Runs the queued commands of one bus segment in order on a single thread, which the first command
// starts. Queue, Forget and Run share the job list under one mutex, and `running` marks the owner
// whose command has left the list but not finished. Callbacks are called with the mutex released,
// so they may queue more work. This flag is per thread and is set only by Run.
thread_local bool onCommandThread = false;

} // namespace

BusSegment::BusSegment(std::string name) : key(std::move(name))
{
}

BusSegment::~BusSegment()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
    for (Job &job : jobs)
        if (job.dropped)
            job.dropped();
}

void BusSegment::Queue(const void *owner, std::function<void()> run, std::function<void()> dropped)
{
    // Announced before the job can be taken; Run or Forget makes the matching Withdraw.
    gate.Announce();
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(Job{owner, std::move(run), std::move(dropped)});
        if (!thread.joinable())
            thread = std::thread([this] { Run(); });
    }
    changed.notify_all();
}

void BusSegment::Forget(const void *owner)
{
    std::vector<Job> gone;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->owner == owner) {
                gone.push_back(std::move(*it));
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
        // Waits out a command already taken from the list. A command must not forget its own
        // owner: `running` is cleared only after it returns.
        changed.wait(lock, [&] { return running != owner; });
    }
    for (Job &job : gone) {
        gate.Withdraw();
        if (job.dropped)
            job.dropped();
    }
}

size_t BusSegment::Pending()
{
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size() + (running ? 1 : 0);
}

bool BusSegment::OnCommandThread()
{
    return onCommandThread;
}

void BusSegment::Run()
{
    onCommandThread = true;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        running = job.owner;
        lock.unlock();
        job.run();
        // Destroys what the command captured while `running` is still set, so nothing of it is
        // left when Forget returns.
        job = Job{};
        gate.Withdraw();
        lock.lock();
        running = nullptr;
        changed.notify_all();
    }
}
