// The HTTP side of zel-web: the page, its login, the controllers as JSON
// and as a stream of Server-Sent Events, each sensor's last hour, and
// switch commands, on HttpServer (HTTPS when the configuration names a
// certificate), which bounds every client (see http_server.h).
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
// - Sessions expire (see sessions.h); failed logins are slowed down, and an
//   address has one password checked at a time; no password, hash, cookie
//   or token is logged.
// - Every answer carries a Content-Security-Policy without inline scripts
//   and with frame-ancestors 'none', X-Content-Type-Options: nosniff,
//   Referrer-Policy: same-origin (no-referrer would make browsers send
//   "Origin: null" with the login form) and Cache-Control: no-store.
#ifndef ZEL_WEB_WEB_SERVER_H
#define ZEL_WEB_WEB_SERVER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http_server.h"
#include "sessions.h"
#include "web_config.h"

class WebService;

class WebServer : public HttpHandler {
public:
    WebServer(WebService &service, const WebConfig &config, HttpLimits limits = HttpLimits());
    ~WebServer() override;

    // Binds the listening socket (port 0: any free one) and reads the
    // certificate; false with `error`.
    bool Bind(std::string &error);
    int Port() const { return http.Port(); }
    // Serves until Stop; call on a thread of its own.
    void Serve();
    // Any thread: every connection ends and Serve returns within a second.
    void Stop();

    Sessions &SessionTable() { return sessions; }
    int OpenStreams() const { return http.OpenStreams(); }
    int OpenConnections() const { return http.OpenConnections(); }

    HttpAnswer Answer(const HttpRequest &request) override;
    const std::vector<std::pair<std::string, std::string>> &CommonHeaders() const override;

private:
    struct Caller;
    // The session of the request's cookie; with `create`, a new one when it
    // has none and the server needs no password (its cookie goes on `res`).
    bool SessionOf(const HttpRequest &req, HttpResponse &res, Caller &caller, bool create);
    // Whether the request may read; else `res` holds the refusal.
    bool MayRead(const HttpRequest &req, HttpResponse &res, Caller &caller);
    // Whether the request may change state (same origin, CSRF token); else
    // `res` holds the refusal.
    bool MayChange(const HttpRequest &req, HttpResponse &res, Caller &caller);
    bool SameOrigin(const HttpRequest &req) const;
    bool HostAllowed(const HttpRequest &req) const;
    void SetCookie(HttpResponse &res, const std::string &token, bool clear = false) const;
    HttpAnswer Page(const HttpRequest &req);
    HttpAnswer Login(const HttpRequest &req);
    HttpAnswer Logout(const HttpRequest &req);
    HttpAnswer Events(const HttpRequest &req);
    HttpAnswer SwitchLine(const HttpRequest &req, const std::string &key, const std::string &line);
    HttpAnswer SensorHistory(const HttpRequest &req);
    HttpAnswer Metrics(const HttpRequest &req);
    // Hands every new snapshot to the open streams, ends those whose
    // session is over, and keeps quiet ones alive.
    void Pump();

    WebService &service;
    WebConfig config;
    bool needsLogin;
    Sessions sessions;
    HttpServer http;
    std::thread pump;
    std::mutex pumpLock;
    std::condition_variable pumpWake;
    bool stopping = false; // under pumpLock
};

#endif
