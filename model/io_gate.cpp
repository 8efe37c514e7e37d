// The gate in front of one controller's handle.
#include "io_gate.h"

void IoGate::EnterCommand()
{
    std::unique_lock<std::mutex> lock(mutex);
    ++commandsWaiting;
    changed.wait(lock, [this] { return !held; });
    --commandsWaiting;
    held = true;
}

void IoGate::EnterPoll()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !held && commandsWaiting == 0; });
    held = true;
}

void IoGate::Leave()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
    }
    changed.notify_all();
}
