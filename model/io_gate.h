// Lets one thread at a time use a controller's handle. Polls come from the
// device's worker and give way to commands from the windows: a command waits
// at most for the one transfer already on the wire, never behind a queue of
// polls.
#ifndef ZEL_MODEL_IO_GATE_H
#define ZEL_MODEL_IO_GATE_H

#include <condition_variable>
#include <mutex>

class IoGate {
public:
    // Blocks until nobody holds the gate; goes before any waiting poll.
    void EnterCommand();
    // Blocks until nobody holds the gate and no command is waiting.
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
    int commandsWaiting = 0;
};

#endif
