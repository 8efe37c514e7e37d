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
    if (!held && commands.empty() && polls.empty()) {
        held = true;
        return;
    }
    Wait(lock, polls);
}

void IoGate::Leave()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::deque<Waiter *> &queue = !commands.empty() ? commands : polls;
    if (queue.empty()) {
        held = false;
        return;
    }
    // Still held: it passes straight to the next in line. Notified under
    // the lock, since the waiter (on its stack) goes once it sees `granted`.
    Waiter *next = queue.front();
    queue.pop_front();
    next->granted = true;
    next->turn.notify_one();
}

size_t IoGate::Waiting()
{
    std::lock_guard<std::mutex> lock(mutex);
    return commands.size() + polls.size();
}
