// Lets one thread at a time use the wire of a bus segment (one controller's
// port, or the hub several controllers share). Commands go first, in the
// order they arrived, so a command waits at most for the one transfer
// already on the wire; polls take turns in the order they arrived, so on a
// busy hub every controller is polled as often as the others.
#ifndef ZEL_MODEL_IO_GATE_H
#define ZEL_MODEL_IO_GATE_H

#include <stdint.h>

#include <condition_variable>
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

    // Holds the gate for one scope.
    class Hold {
    public:
        enum Kind { COMMAND, POLL };
        Hold(IoGate &gate, Kind kind) : gate(gate) { kind == COMMAND ? gate.EnterCommand() : gate.EnterPoll(); }
        ~Hold() { gate.Leave(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        IoGate &gate;
    };

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    // Tickets: the next one handed out and the one whose turn it is.
    uint64_t commandNext = 0;
    uint64_t commandServed = 0;
    uint64_t pollNext = 0;
    uint64_t pollServed = 0;
};

#endif
