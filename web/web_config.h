// zel-web's configuration: where it listens, how it guards the page, and
// how it polls, read from an INI-style file ("[web]" section) and the
// command line. Every value is checked when it is read; a bad one stops the
// program at start with FILE:LINE and why.
#ifndef ZEL_WEB_WEB_CONFIG_H
#define ZEL_WEB_WEB_CONFIG_H

#include <string>

struct WebConfig {
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string passwordHash; // see password_hash.h; never logged
    std::string certFile;     // HTTPS with both, plain HTTP with neither
    std::string keyFile;
    bool insecureHttp = false; // plain HTTP beyond loopback, on purpose
    int sessionMinutes = 60;   // a session ends after this long unused
    std::string settingsPath;  // empty: the window's default settings file
    int pollMs = 200;
    int rescanSeconds = 10;  // looks for new and lost controllers this often; 0: for lost ones only
    std::string historyFile; // empty: $STATE_DIRECTORY or the user's state folder
    int historyDays = 365;   // five-minute buckets kept; 0: no history file
    // GET /metrics answers loopback callers; others must bring this as a
    // bearer token (none: they are refused). Never logged.
    std::string metricsToken;

    bool Tls() const { return !certFile.empty(); }
};

// Reads `path` over the values already in `config`. On failure `error` says
// which file, line and option, and why.
bool LoadWebConfig(const std::string &path, WebConfig &config, std::string &error);

// "HOST:PORT", "[IPv6]:PORT" or ":PORT" (the default host).
bool ParseListenAddress(const std::string &text, std::string &host, int &port, std::string &error);

// Whether `host` reaches only this computer: "localhost", 127.0.0.0/8, ::1.
bool IsLoopbackHost(const std::string &host);

// Checks what single options cannot: a password wherever others may reach
// the page, HTTPS there unless plain HTTP is asked for, certificate and key
// together and readable, a file holding the password hash that others
// can neither read nor change (`configPath`, empty when none was given). `warning` gets
// what deserves one without stopping the start.
bool FinishWebConfig(const WebConfig &config, const std::string &configPath, std::string &error,
                     std::string &warning);

#endif
