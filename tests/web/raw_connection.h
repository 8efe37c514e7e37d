// A client that speaks raw bytes to the server, as an attacker or a broken
// browser would: from a loopback address of its choice (127.0.0.2 stands in
// for a second computer), byte by byte if it likes, and able to tell when the
// server closed on it. Not thread-safe; one per connection.
#ifndef ZEL_TESTS_WEB_RAW_CONNECTION_H
#define ZEL_TESTS_WEB_RAW_CONNECTION_H

#include <chrono>
#include <string>

class RawConnection {
public:
    // Connects to 127.0.0.1:`port` from `from` (a 127.x.y.z address).
    RawConnection(int port, const std::string &from = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool Connected() const { return fd >= 0; }
    // Sends all of `text`, waiting at most `timeout` for room; false once
    // the server has closed or reset the connection.
    bool Send(const std::string &text,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    // Takes what has arrived, waiting up to `timeout` for `until` to appear
    // in all that came so far (or for the server to close).
    const std::string &Receive(std::chrono::milliseconds timeout, const std::string &until = "");
    // Whether the server closed the connection (or reset it) within `timeout`.
    bool ClosedWithin(std::chrono::milliseconds timeout);
    // The status of the first answer that came in, or 0.
    int Status() const;
    const std::string &Received() const { return received; }
    bool Closed() const { return closed; }

private:
    // Reads what is there without waiting; sets `closed` at the end.
    void Drain();

    int fd = -1;
    bool closed = false;
    std::string received;
};

// Lets this process open `files` descriptors (up to the hard limit); false
// when it cannot.
bool RaiseFileLimit(long files);

// The resident memory of this process in MB.
double ResidentMb();

#endif
