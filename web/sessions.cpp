// Sessions are few (a household's phones); a full table drops its oldest.
#include "sessions.h"

#include <algorithm>

#include "password_hash.h"

namespace {

// Keeps two tables behind one mutex: sessions, keyed by the SHA-256 of their token, and failed
// logins by address. Start hands out a token and a csrf value, and Find turns the token back into
// the session's state; expired sessions are dropped along the way by Start, Find and Count. A
// login attempt asks StartLogin first and, if let through, must end in LoginFailed or
// LoginSucceeded, or the address stays blocked.
constexpr std::chrono::hours kLongest{12};
constexpr size_t kMostSessions = 256;
constexpr size_t kMostAddresses = 4096;
constexpr int kLongestWaitSeconds = 60;

} // namespace

Sessions::Sessions(std::chrono::seconds idleLimit) : idle(idleLimit)
{
}

// Called with `lock` held, since SetClockForTest replaces `now` under it.
Sessions::Clock::time_point Sessions::Now() const
{
    return now ? now() : Clock::now();
}

void Sessions::SetClockForTest(std::function<Clock::time_point()> clock)
{
    std::lock_guard<std::mutex> hold(lock);
    now = std::move(clock);
}

// The caller holds `lock`, which is not recursive. Use renews the idle limit but not kLongest: a
// session in constant use still ends after 12 hours.
void Sessions::DropExpired(Clock::time_point at)
{
    for (auto it = sessions.begin(); it != sessions.end();) {
        if (at - it->second.used > idle || at - it->second.started > kLongest)
            it = sessions.erase(it);
        else
            ++it;
    }
}

Sessions::Started Sessions::Start(bool authenticated)
{
    Started started{RandomToken(), RandomToken()};
    // When the random source fails nothing is stored, and Find refuses the empty token returned.
    if (started.token.empty() || started.csrf.empty())
        return {};
    std::lock_guard<std::mutex> hold(lock);
    const Clock::time_point at = Now();
    DropExpired(at);
    // The one dropped is the least recently used, not the first started.
    if (sessions.size() >= kMostSessions) {
        auto oldest =
            std::min_element(sessions.begin(), sessions.end(), [](const auto &a, const auto &b) {
                return a.second.used < b.second.used;
            });
        sessions.erase(oldest);
    }
    sessions[Sha256Hex(started.token)] = Session{started.csrf, authenticated, at, at};
    return started;
}

bool Sessions::Find(const std::string &token, bool &authenticated, std::string &csrf, bool use)
{
    if (token.empty())
        return false;
    std::lock_guard<std::mutex> hold(lock);
    const Clock::time_point at = Now();
    DropExpired(at);
    auto found = sessions.find(Sha256Hex(token));
    if (found == sessions.end())
        return false;
    // With `use` false a lookup does not prolong the session.
    if (use)
        found->second.used = at;
    authenticated = found->second.authenticated;
    csrf = found->second.csrf;
    return true;
}

void Sessions::End(const std::string &token)
{
    std::lock_guard<std::mutex> hold(lock);
    sessions.erase(Sha256Hex(token));
}

size_t Sessions::Count()
{
    std::lock_guard<std::mutex> hold(lock);
    DropExpired(Now());
    return sessions.size();
}

bool Sessions::StartLogin(const std::string &address, std::chrono::seconds &wait)
{
    std::lock_guard<std::mutex> hold(lock);
    const Clock::time_point at = Now();
    auto found = failures.find(address);
    // One check at a time per address, so parallel guesses cannot slip past the wait.
    if (found != failures.end() && found->second.checking) {
        wait = std::chrono::seconds(1);
        return false;
    }
    if (found != failures.end() && at < found->second.retryAt) {
        // The cast rounds down, so a second is added: 0.4 s left gives 1, not 0.
        wait = std::chrono::duration_cast<std::chrono::seconds>(found->second.retryAt - at) +
               std::chrono::seconds(1);
        return false;
    }
    if (found == failures.end()) {
        // Forget addresses whose wait is over. The table may pass its
        // bound only by attempts in flight, which the server's connection
        // limit bounds.
        if (failures.size() >= kMostAddresses)
            for (auto it = failures.begin(); it != failures.end();)
                it = !it->second.checking && at >= it->second.retryAt ? failures.erase(it)
                                                                      : std::next(it);
        found = failures.emplace(address, Failures{}).first;
    }
    found->second.checking = true;
    return true;
}

void Sessions::LoginFailed(const std::string &address)
{
    std::lock_guard<std::mutex> hold(lock);
    const Clock::time_point at = Now();
    Failures &f = failures[address];
    f.checking = false;
    // The waits are 1, 2, 4, 8, 16 and 32 seconds, then 60 from the seventh failure on, where the
    // shift gives 64. The cap of 16 keeps the shift within an int.
    f.count = std::min(f.count + 1, 16);
    const int seconds = std::min(kLongestWaitSeconds, 1 << (f.count - 1));
    f.retryAt = at + std::chrono::seconds(seconds);
}

void Sessions::LoginSucceeded(const std::string &address)
{
    std::lock_guard<std::mutex> hold(lock);
    // Erasing the entry clears the failure count and `checking` together.
    failures.erase(address);
}
