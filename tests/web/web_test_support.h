// zel-web's library on the simulator for the HTTP tests and the benchmark:
// the polling thread and the server started on a free loopback port, and
// the helpers a test needs to speak to it as a browser would.
#ifndef ZEL_TESTS_WEB_TEST_SUPPORT_H
#define ZEL_TESTS_WEB_TEST_SUPPORT_H

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "web_config.h"
#include "web_server.h"
#include "web_service.h"

// Loads a settings file with names for controller 1e61 (once per process).
void LoadWebTestSettings();

class RunningWeb {
public:
    // `config.port` 0 takes any free port.
    explicit RunningWeb(const WebConfig &config, HttpLimits limits = HttpLimits());
    ~RunningWeb();

    int Port() const { return server->Port(); }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(Port()); }
    WebService &Service() { return *service; }
    WebServer &Server() { return *server; }
    httplib::Client Client() const;

private:
    std::unique_ptr<WebService> service;
    std::unique_ptr<WebServer> server;
    std::atomic<bool> stop{false};
    std::thread polling, serving;
};

// The value of the session cookie a response set, or "".
std::string SessionCookie(const httplib::Result &result);

#endif
