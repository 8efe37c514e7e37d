// The browsers' sessions and the brake on password guessing. A session is a
// random token in a cookie, kept here only as its SHA-256, with a CSRF token
// bound to it; it ends after `idle` unused and 12 hours after it began.
// A source (the caller names it: an address, an IPv6 /64) has one login
// checked at a time, and its failures make its next attempt wait 1, 2, 4 ...
// 60 seconds. Safe from any thread.
#ifndef ZEL_WEB_SESSIONS_H
#define ZEL_WEB_SESSIONS_H

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class Sessions {
public:
    using Clock = std::chrono::steady_clock;

    explicit Sessions(std::chrono::seconds idle);

    struct Started {
        std::string token; // for the cookie
        std::string csrf;
    };
    // A new session; `authenticated` for one that logged in. Empty tokens
    // when the random source failed.
    Started Start(bool authenticated);
    // The session of a cookie's token; false when it has none or it
    // expired. `use`: a request of the browser, which keeps it from
    // expiring (an open event stream does not).
    bool Find(const std::string &token, bool &authenticated, std::string &csrf, bool use = true);
    void End(const std::string &token);
    size_t Count();

    // Whether a login from `address` (a source) may be checked now; else
    // how long it must wait. A true starts the attempt: until it ends with
    // LoginFailed or LoginSucceeded, every other one from there waits.
    bool StartLogin(const std::string &address, std::chrono::seconds &wait);
    void LoginFailed(const std::string &address);
    void LoginSucceeded(const std::string &address);

    // For tests: the clock the sessions and the brake read.
    void SetClockForTest(std::function<Clock::time_point()> now);

private:
    struct Session {
        std::string csrf;
        bool authenticated = false;
        Clock::time_point started, used;
    };
    struct Failures {
        int count = 0;
        Clock::time_point retryAt;
        bool checking = false; // an attempt is being checked
    };
    Clock::time_point Now() const;
    void DropExpired(Clock::time_point now);

    std::mutex lock;
    std::chrono::seconds idle;
    std::map<std::string, Session> sessions; // by the token's SHA-256
    std::map<std::string, Failures> failures;
    std::function<Clock::time_point()> now;
};

#endif
