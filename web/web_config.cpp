// The web server's options: the keys of its configuration file's [web]
// section (read by ReadConfigFile), what each value may be, and the checks
// of the whole.
#include "web_config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "config_file.h"
#include "password_hash.h"

namespace {

using Setter = std::function<bool(WebConfig &, const std::string &, std::string &)>;

// Makes a setter for a plain text option: the pointer to member picks the field, so one lambda
// body serves several keys. It takes the value as it is, even empty, and so leaves the error
// string unused; FinishWebConfig later judges the certificate paths.
Setter Text(std::string WebConfig::*field)
{
    return [field](WebConfig &c, const std::string &v, std::string &) {
        c.*field = v;
        return true;
    };
}

// The bounds are inclusive and go into the message too. With Number(20, 60000, &WebConfig::pollMs)
// a value of 10 gives "expects a whole number from 20 to 60000", and LoadWebConfig puts the place
// and the key in front.
Setter Number(int low, int high, int WebConfig::*field)
{
    return [low, high, field](WebConfig &c, const std::string &v, std::string &why) {
        if (!ParseConfigInt(v, low, high, c.*field)) {
            why = "expects a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high);
            return false;
        }
        return true;
    };
}

// When `set` returns false it leaves a phrase that reads on after the key, such as "expects ...",
// because LoadWebConfig joins the two into one sentence.
struct Option {
    const char *key;
    Setter set;
};

// The table is built at the first call and kept for the program's life. A new key needs a row here
// and a field in WebConfig; LoadWebConfig refuses a key that has no row.
const std::vector<Option> &Options()
{
    static const std::vector<Option> options = {
        {"listen", [](WebConfig &c, const std::string &v,
                      std::string &why) { return ParseListenAddress(v, c.host, c.port, why); }},
        {"password_hash",
         [](WebConfig &c, const std::string &v, std::string &why) {
             // Checked while loading, so an unusable hash is reported with its place in the file
             // instead of at the first login.
             if (!PasswordHashUsable(v, why))
                 return false;
             c.passwordHash = v;
             return true;
         }},
        {"cert_file", Text(&WebConfig::certFile)},
        {"key_file", Text(&WebConfig::keyFile)},
        {"insecure_http",
         [](WebConfig &c, const std::string &v, std::string &why) {
             if (ParseConfigBool(v, c.insecureHttp))
                 return true;
             why = "expects true or false (also yes/no, on/off, 1/0)";
             return false;
         }},
        {"session_minutes", Number(1, 10080, &WebConfig::sessionMinutes)},
        {"settings", Text(&WebConfig::settingsPath)},
        {"poll_interval_ms", Number(20, 60000, &WebConfig::pollMs)},
        {"rescan", Number(0, 86400, &WebConfig::rescanSeconds)},
        {"history_file", Text(&WebConfig::historyFile)},
        {"history_days", Number(0, 36500, &WebConfig::historyDays)},
        {"metrics_token",
         [](WebConfig &c, const std::string &v, std::string &why) {
             // A guessable token guards nothing.
             if (v.size() < 16) {
                 why = "expects at least 16 characters (openssl rand -hex 32 makes one)";
                 return false;
             }
             c.metricsToken = v;
             return true;
         }},
    };
    return options;
}

} // namespace

// Both outputs are written at the very end, so a refused text leaves `host` and `port` as they
// were.
bool ParseListenAddress(const std::string &text, std::string &host, int &port, std::string &error)
{
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // Catches a missing bracket, "[::1]" with nothing after it, and "[::1]8080" without the
        // colon.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "\"" + text + "\" is not [IPv6]:PORT";
            return false;
        }
        // For "[::1]:8080" `close` is 4: the host is the 3 characters from 1, "::1", and the port
        // starts at 6, "8080".
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        // The first and the last colon must be the same one. "::1:8080" is refused, since nothing
        // tells where its address ends.
        if (colon == std::string::npos || text.find(':') != colon) {
            error =
                "\"" + text + "\" is not ADDRESS:PORT (write an IPv6 address as [ADDRESS]:PORT)";
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    int number;
    if (!ParseConfigInt(p, 1, 65535, number)) {
        error = "\"" + text + "\": the port is a number from 1 to 65535";
        return false;
    }
    // ":9000" has an empty host and changes the port alone.
    if (!h.empty())
        host = h;
    port = number;
    return true;
}

// Judges the text without resolving names: a host name other than "localhost" counts as remote,
// whatever it resolves to, and so does an empty one. WebServer also uses it on Host headers and on
// callers' addresses.
bool IsLoopbackHost(const std::string &host)
{
    if (ConfigLower(host) == "localhost")
        return true;
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Each value goes straight into `config`, so after a failure it may already hold the entries that
// came before the bad one.
bool LoadWebConfig(const std::string &path, WebConfig &config, std::string &error)
{
    return ReadConfigFile(
        path, {"web"},
        [&config](const ConfigEntry &entry, std::string &why) {
            for (const Option &o : Options()) {
                if (entry.key != o.key)
                    continue;
                if (o.set(config, entry.value, why))
                    return true;
                // The value itself may be a secret: only the key goes in the message.
                why = entry.where + entry.key + " " + why;
                return false;
            }
            // An unknown key is an error, so a misspelt option cannot silently leave its default
            // in force.
            why = entry.where + "unknown option \"" + entry.key + "\"";
            return false;
        },
        error);
}

// Needs the final values, since its checks compare options with each other. It stops at the first
// failure.
bool FinishWebConfig(const WebConfig &config, const std::string &configPath, std::string &error,
                     std::string &warning)
{
    warning.clear();
    if (config.certFile.empty() != config.keyFile.empty()) {
        error = "cert_file and key_file go together: HTTPS needs both";
        return false;
    }
    for (const std::string *file : {&config.certFile, &config.keyFile}) {
        if (!file->empty() && access(file->c_str(), R_OK) != 0) {
            error = *file + ": cannot be read (" + strerror(errno) + ")";
            return false;
        }
    }
    const bool loopback = IsLoopbackHost(config.host);
    if (!loopback && config.passwordHash.empty()) {
        error = "listening on " + config.host +
                " lets other computers reach the controllers: set password_hash in the "
                "configuration file "
                "(make it with zel-web --hash-password), or listen on 127.0.0.1";
        return false;
    }
    if (!loopback && !config.Tls()) {
        if (!config.insecureHttp) {
            error = "listening on " + config.host +
                    " without HTTPS sends the password in clear: set cert_file and key_file, "
                    "or insecure_http = true to accept that";
            return false;
        }
        warning =
            "plain HTTP on " + config.host +
            ": the password and the session travel unencrypted on the network (insecure_http)";
    }
    struct stat info;
    // Mode 0644 has the read bit for others set and is refused here with the chmod hint; 0640 goes
    // on to ConfigFileGuarded. Without a hash in the configuration the file's mode does not matter
    // here.
    if (!config.passwordHash.empty() && !configPath.empty() &&
        stat(configPath.c_str(), &info) == 0 && (info.st_mode & S_IROTH)) {
        error =
            configPath + " holds the password hash and every user can read it (chmod 640 or 600)";
        return false;
    }
    if (!config.passwordHash.empty() && !configPath.empty() &&
        !ConfigFileGuarded(configPath, "the password hash", error))
        return false;
    return true;
}
