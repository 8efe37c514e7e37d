// The gate in front of one bus segment's wire: whoever leaves hands it to
// the first waiting command, else to the first waiting poll.
#include "io_gate.h"

void IoGate::Wait(std::unique_lock<std::mutex> &lock, std::deque<Waiter *> &queue)
{
    Waiter me;
    queue.push_back(&me);
    me.turn.wait(lock, [&] { return me.granted; });
}

void IoGate::EnterCommand()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!held && commands.empty()) {
        held = true;
        return;
    }
    Wait(lock, commands);
}

void IoGate::EnterPoll()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!held && commands.empty() && polls.empty() && announced == 0) {
        held = true;
        return;
    }
    Wait(lock, polls);
}

void IoGate::Leave()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    HandOn();
}

void IoGate::HandOn()
{
    std::deque<Waiter *> &queue = !commands.empty() || announced > 0 ? commands : polls;
    if (held || queue.empty())
        return;
    // It passes straight to the next in line. Notified under the lock,
    // since the waiter (on its stack) goes once it sees `granted`.
    held = true;
    Waiter *next = queue.front();
    queue.pop_front();
    next->granted = true;
    next->turn.notify_one();
}

void IoGate::Announce()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++announced;
}

void IoGate::Withdraw()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (announced > 0)
        --announced;
    HandOn();
}

size_t IoGate::Waiting()
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands.size() + polls.size();
}
