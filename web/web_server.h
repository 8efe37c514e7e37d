// The HTTP side of zel-web: the page, its login, the controllers as JSON
// and as a stream of Server-Sent Events, each sensor's last hour, and
// switch commands, on cpp-httplib (HTTPS when the configuration names a
// certificate).
//
// What guards it:
// - With a password hash configured every page but the login and the
//   page's static files needs a logged-in session; without one (allowed on
//   loopback only) every browser gets a session at once, and the Host
//   header must name this computer, so a page on another site cannot reach
//   the server through a DNS name that points here.
// - Every state change is a POST that carries the session's CSRF token in
//   X-CSRF-Token and, when the browser sends Origin (or Sec-Fetch-Site),
//   comes from the page's own origin. GET never changes anything.
// - Sessions expire (see sessions.h); failed logins are slowed down; no
//   password, hash, cookie or token is logged.
// - Every answer carries a Content-Security-Policy without inline scripts
//   and with frame-ancestors 'none', X-Content-Type-Options: nosniff,
//   Referrer-Policy: same-origin (no-referrer would make browsers send
//   "Origin: null" with the login form) and Cache-Control: no-store.
#ifndef ZEL_WEB_WEB_SERVER_H
#define ZEL_WEB_WEB_SERVER_H

#include <atomic>
#include <memory>
#include <string>

#include "sessions.h"
#include "web_config.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

class WebService;

class WebServer {
public:
    WebServer(WebService &service, const WebConfig &config);
    ~WebServer();

    // Binds the listening socket (port 0: any free one); false with `error`.
    bool Bind(std::string &error);
    int Port() const { return port; }
    // Serves until Stop; call on a thread of its own.
    void Serve();
    void Stop();

    Sessions &SessionTable() { return sessions; }

private:
    struct Caller;
    void Routes();
    // The session of the request's cookie; with `create`, a new one when it
    // has none and the server needs no password (its cookie goes on `res`).
    bool SessionOf(const httplib::Request &req, httplib::Response &res, Caller &caller,
                   bool create);
    // Whether the request may read; else `res` holds the refusal.
    bool MayRead(const httplib::Request &req, httplib::Response &res, Caller &caller);
    // Whether the request may change state (same origin, CSRF token); else
    // `res` holds the refusal.
    bool MayChange(const httplib::Request &req, httplib::Response &res, Caller &caller);
    bool SameOrigin(const httplib::Request &req) const;
    bool HostAllowed(const httplib::Request &req) const;
    void SetCookie(httplib::Response &res, const std::string &token, bool clear = false) const;
    void Login(const httplib::Request &req, httplib::Response &res);
    void Logout(const httplib::Request &req, httplib::Response &res);
    void Events(const httplib::Request &req, httplib::Response &res);
    void SwitchLine(const httplib::Request &req, httplib::Response &res);
    void SensorHistory(const httplib::Request &req, httplib::Response &res);
    void ServeFile(const char *name, httplib::Response &res) const;

    WebService &service;
    WebConfig config;
    bool needsLogin;
    Sessions sessions;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    std::atomic<int> streams{0};
};

#endif
