// Raw sockets on loopback with poll() for every wait.
#include "raw_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

// The result goes to poll(), where a negative timeout means to wait without end, so a deadline
// already passed has to become 0.
int MillisecondsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

// A failure does not throw: `fd` stays or becomes -1, which Connected() reports and the other
// methods check.
RawConnection::RawConnection(int port, const std::string &from)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // The local port is left at 0, so the bind fixes the source address and the system picks the
    // port.
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
        close(fd);
        fd = -1;
        return;
    }
    // Set after connect(), so that the connect itself waits for its result while later reads and
    // writes return at once and leave the waiting to poll().
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

RawConnection::~RawConnection()
{
    if (fd >= 0)
        close(fd);
}

bool RawConnection::Send(const std::string &text, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    size_t sent = 0;
    while (fd >= 0 && sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // While the server does not read, take what it says: an early answer.
        Drain();
        if (closed)
            return false;
        // Waiting for input as well wakes the loop when an early answer arrives, and the next
        // round drains it.
        pollfd wait{fd, POLLOUT | POLLIN, 0};
        if (poll(&wait, 1, MillisecondsLeft(end)) <= 0)
            return false;
    }
    return fd >= 0;
}

void RawConnection::Drain()
{
    char buffer[16384];
    while (fd >= 0 && !closed) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            received.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Zero bytes mean that the server closed, and a real error such as a reset counts the
        // same. EAGAIN just says that nothing is there yet.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            closed = true;
        return;
    }
}

const std::string &RawConnection::Receive(std::chrono::milliseconds timeout,
                                          const std::string &until)
{
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        // Draining before the wait means that data already here is found even with a timeout of 0.
        Drain();
        // With an empty `until` it collects until the server closes or the time is up. The result
        // refers to the member, so later calls add to it.
        if (closed || fd < 0 || (!until.empty() && received.find(until) != std::string::npos))
            return received;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, MillisecondsLeft(end)) <= 0)
            return received;
    }
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        Drain();
        if (closed || fd < 0)
            return true;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, MillisecondsLeft(end)) <= 0)
            return false;
    }
}

int RawConnection::Status() const
{
    // Nine characters of prefix and three digits make the 12 needed: "HTTP/1.1 403" gives 403.
    if (received.compare(0, 9, "HTTP/1.1 ") != 0 || received.size() < 12)
        return 0;
    return std::stoi(received.substr(9, 3));
}

bool RaiseFileLimit(long files)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= static_cast<rlim_t>(files))
        return true;
    // An ordinary process cannot go above its hard limit, so this gives up without trying.
    if (limit.rlim_max < static_cast<rlim_t>(files))
        return false;
    limit.rlim_cur = static_cast<rlim_t>(files);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

double ResidentMb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
