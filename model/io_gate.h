// Lets one thread at a time use the wire of a bus segment (one controller's
// port, or the hub several controllers share). Commands go first, in the
// order they arrived, so a command waits at most for the one transfer
// already on the wire; polls take turns in the order they arrived, so on a
// busy hub every controller is polled as often as the others.
#ifndef ZEL_MODEL_IO_GATE_H
#define ZEL_MODEL_IO_GATE_H

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <mutex>

class IoGate {
public:
    // Blocks until nobody holds the gate and every command that came
    // earlier has had its turn; goes before any waiting poll.
    void EnterCommand();
    // Blocks until nobody holds the gate, no command is waiting and every
    // poll that came earlier has had its turn.
    void EnterPoll();
    void Leave();
    // Threads waiting for their turn.
    size_t Waiting();
    // A command is queued to come (Announce) or no longer is (Withdraw):
    // meanwhile polls wait, so that a queue of commands is not split by
    // polls that slip in while the next one is on its way to the gate.
    void Announce();
    void Withdraw();

    // Holds the gate for one scope.
    class Hold {
    public:
        enum Kind { COMMAND, POLL };
        Hold(IoGate &gate, Kind kind) : gate(gate)
        {
            kind == COMMAND ? gate.EnterCommand() : gate.EnterPoll();
        }
        ~Hold() { gate.Leave(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        IoGate &gate;
    };

private:
    // One waiting thread; the gate is handed to it by whoever leaves, so
    // each transfer wakes one thread, not every waiting one.
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };

    void Wait(std::unique_lock<std::mutex> &lock, std::deque<Waiter *> &queue);
    // Gives a free gate to whoever is next (lock held).
    void HandOn();

    std::mutex mutex;
    bool held = false;
    std::deque<Waiter *> commands; // in the order they came
    std::deque<Waiter *> polls;
    int announced = 0;
};

#endif
