// The configuration file: "[web]" and "key = value" lines, '#' or ';' at the
// start of a line for comments. Unknown sections and keys, repeated keys and
// bad values are errors.
#include "web_config.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "password_hash.h"

namespace {

std::string Trim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ParseInt(const std::string &text, int low, int high, int &value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return false;
    const long number = strtol(text.c_str(), nullptr, 10);
    if (number < low || number > high)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool ParseBool(const std::string &text, bool &value)
{
    const std::string v = Lower(text);
    if (v == "true" || v == "yes" || v == "on" || v == "1")
        value = true;
    else if (v == "false" || v == "no" || v == "off" || v == "0")
        value = false;
    else
        return false;
    return true;
}

using Setter = std::function<bool(WebConfig &, const std::string &, std::string &)>;

Setter Text(std::string WebConfig::*field)
{
    return [field](WebConfig &c, const std::string &v, std::string &) {
        c.*field = v;
        return true;
    };
}

Setter Number(int low, int high, int WebConfig::*field)
{
    return [low, high, field](WebConfig &c, const std::string &v, std::string &why) {
        if (!ParseInt(v, low, high, c.*field)) {
            why = "expects a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high);
            return false;
        }
        return true;
    };
}

struct Option {
    const char *key;
    Setter set;
};

const std::vector<Option> &Options()
{
    static const std::vector<Option> options = {
        {"listen", [](WebConfig &c, const std::string &v,
                      std::string &why) { return ParseListenAddress(v, c.host, c.port, why); }},
        {"password_hash",
         [](WebConfig &c, const std::string &v, std::string &why) {
             if (!PasswordHashUsable(v, why))
                 return false;
             c.passwordHash = v;
             return true;
         }},
        {"cert_file", Text(&WebConfig::certFile)},
        {"key_file", Text(&WebConfig::keyFile)},
        {"insecure_http",
         [](WebConfig &c, const std::string &v, std::string &why) {
             if (ParseBool(v, c.insecureHttp))
                 return true;
             why = "expects true or false (also yes/no, on/off, 1/0)";
             return false;
         }},
        {"session_minutes", Number(1, 10080, &WebConfig::sessionMinutes)},
        {"settings", Text(&WebConfig::settingsPath)},
        {"poll_interval_ms", Number(20, 60000, &WebConfig::pollMs)},
        {"rescan", Number(0, 86400, &WebConfig::rescanSeconds)},
    };
    return options;
}

// A folder, a pipe or a device is refused at once; a pipe is opened without
// waiting for a writer.
bool ReadConfigFile(const std::string &path, std::string &text, std::string &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot be opened (" + strerror(errno) + ")";
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + (S_ISDIR(info.st_mode) ? ": is a folder, not a configuration file"
                                              : ": is not a regular file");
        close(fd);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": cannot be read (" + strerror(errno) + ")";
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

} // namespace

bool ParseListenAddress(const std::string &text, std::string &host, int &port, std::string &error)
{
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "\"" + text + "\" is not [IPv6]:PORT";
            return false;
        }
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            error =
                "\"" + text + "\" is not ADDRESS:PORT (write an IPv6 address as [ADDRESS]:PORT)";
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    int number;
    if (!ParseInt(p, 1, 65535, number)) {
        error = "\"" + text + "\": the port is a number from 1 to 65535";
        return false;
    }
    if (!h.empty())
        host = h;
    port = number;
    return true;
}

bool IsLoopbackHost(const std::string &host)
{
    if (Lower(host) == "localhost")
        return true;
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool LoadWebConfig(const std::string &path, WebConfig &config, std::string &error)
{
    std::string text;
    if (!ReadConfigFile(path, text, error))
        return false;
    std::istringstream in(text);
    std::string section, raw;
    std::set<std::string> seen;
    for (int number = 1; std::getline(in, raw); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                error = where + "a section header ends with ']'";
                return false;
            }
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            if (section != "web") {
                error = where + "unknown section [" + section + "] (the only one is [web])";
                return false;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = where + "expected key = value";
            return false;
        }
        if (section.empty()) {
            error = where + "an option before the [web] section";
            return false;
        }
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string value = Trim(line.substr(eq + 1));
        const Option *option = nullptr;
        for (const Option &o : Options())
            if (key == o.key)
                option = &o;
        if (!option) {
            error = where + "unknown option \"" + key + "\"";
            return false;
        }
        if (!seen.insert(key).second) {
            error = where + key + " is given twice";
            return false;
        }
        std::string why;
        if (!option->set(config, value, why)) {
            // The value itself may be a secret: only the key goes in the message.
            error = where + key + " " + why;
            return false;
        }
    }
    return true;
}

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
    if (!config.passwordHash.empty() && !configPath.empty() &&
        stat(configPath.c_str(), &info) == 0 && (info.st_mode & S_IROTH)) {
        error =
            configPath + " holds the password hash and every user can read it (chmod 640 or 600)";
        return false;
    }
    return true;
}
