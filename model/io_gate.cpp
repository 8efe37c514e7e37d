// The gate in front of one bus segment's wire.
#include "io_gate.h"

void IoGate::EnterCommand()
{
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t ticket = commandNext++;
    changed.wait(lock, [&] { return !held && commandServed == ticket; });
    ++commandServed;
    held = true;
}

void IoGate::EnterPoll()
{
    std::unique_lock<std::mutex> lock(mutex);
    const uint64_t ticket = pollNext++;
    changed.wait(lock, [&] { return !held && commandServed == commandNext && pollServed == ticket; });
    ++pollServed;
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
