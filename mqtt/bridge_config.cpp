// The bridge's options: the sections and keys of its configuration file
// (read by ReadConfigFile) and what each value may be.
#include "bridge_config.h"

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "config_file.h"

namespace {

// One option of the file: how to store its value, or why it is refused.
using Setter = std::function<bool(BridgeConfig &, const std::string &, std::string &)>;

// Well-formed UTF-8 without NUL: what an MQTT string (topic, client id,
// user name) must be. Overlong forms, surrogates and code points beyond
// U+10FFFF are refused.
bool ValidUtf8(const std::string &text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    while (p < end) {
        const unsigned c = *p++;
        if (c == 0)
            return false;
        if (c < 0x80)
            continue;
        int more;
        unsigned code;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3F);
        }
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

const char kNotUtf8[] = "is not valid UTF-8 text";

Setter Text(std::string BridgeConfig::*field)
{
    return [field](BridgeConfig &c, const std::string &v, std::string &why) {
        if (!ValidUtf8(v)) {
            why = kNotUtf8;
            return false;
        }
        c.*field = v;
        return true;
    };
}

bool TopicPartUsable(const std::string &text, std::string &why);

// A prefix, host part or topic: checked where it stands in the file.
// `emptyIsDefault`: an empty value leaves the default that the bridge works
// out (the host name, the status topic under the discovery prefix).
Setter Topic(std::string BridgeConfig::*field, bool emptyIsDefault = false)
{
    return [field, emptyIsDefault](BridgeConfig &c, const std::string &v, std::string &why) {
        if (!(emptyIsDefault && v.empty()) && !TopicPartUsable(v, why))
            return false;
        c.*field = v;
        return true;
    };
}

// `utf8`: false for the password, which MQTT carries as bytes.
Setter BrokerText(std::string BrokerConfig::*field, bool utf8 = true)
{
    return [field, utf8](BridgeConfig &c, const std::string &v, std::string &why) {
        if (utf8 && !ValidUtf8(v)) {
            why = kNotUtf8;
            return false;
        }
        c.broker.*field = v;
        return true;
    };
}

Setter Number(int low, int high, std::function<void(BridgeConfig &, int)> store)
{
    return [low, high, store = std::move(store)](BridgeConfig &c, const std::string &v,
                                                 std::string &why) {
        int n;
        if (!ParseConfigInt(v, low, high, n)) {
            why = "expects a whole number from " + std::to_string(low) + " to " +
                  std::to_string(high);
            return false;
        }
        store(c, n);
        return true;
    };
}

Setter Flag(std::function<void(BridgeConfig &, bool)> store)
{
    return [store = std::move(store)](BridgeConfig &c, const std::string &v, std::string &why) {
        bool b;
        if (!ParseConfigBool(v, b)) {
            why = "expects true or false (also yes/no, on/off, 1/0)";
            return false;
        }
        store(c, b);
        return true;
    };
}

struct Option {
    const char *section;
    const char *key;
    Setter set;
};

const std::vector<Option> &Options()
{
    static const std::vector<Option> options = {
        {"broker", "host", BrokerText(&BrokerConfig::host)},
        {"broker", "port", Number(1, 65535, [](BridgeConfig &c, int n) { c.broker.port = n; })},
        {"broker", "client_id", BrokerText(&BrokerConfig::clientId)},
        {"broker", "username", BrokerText(&BrokerConfig::username)},
        {"broker", "password", BrokerText(&BrokerConfig::password, false)},
        {"broker", "keepalive",
         Number(5, 65535, [](BridgeConfig &c, int n) { c.broker.keepaliveSeconds = n; })},
        {"broker", "tls", Flag([](BridgeConfig &c, bool b) { c.broker.tls = b; })},
        {"broker", "ca_file", BrokerText(&BrokerConfig::caFile)},
        {"broker", "cert_file", BrokerText(&BrokerConfig::certFile)},
        {"broker", "key_file", BrokerText(&BrokerConfig::keyFile)},
        {"broker", "reconnect_max",
         Number(1, 3600, [](BridgeConfig &c, int n) { c.broker.reconnectMaxMs = n * 1000; })},
        {"bridge", "prefix", Topic(&BridgeConfig::prefix)},
        {"bridge", "host_part", Topic(&BridgeConfig::hostPart, true)},
        {"bridge", "settings", Text(&BridgeConfig::settingsPath)},
        {"bridge", "poll_interval_ms",
         Number(20, 60000, [](BridgeConfig &c, int n) { c.pollMs = n; })},
        {"bridge", "refresh",
         Number(1, 86400, [](BridgeConfig &c, int n) { c.refreshSeconds = n; })},
        {"bridge", "rescan", Number(0, 86400, [](BridgeConfig &c, int n) { c.rescanSeconds = n; })},
        {"homeassistant", "discovery", Flag([](BridgeConfig &c, bool b) { c.discovery = b; })},
        {"homeassistant", "prefix", Topic(&BridgeConfig::discoveryPrefix)},
        {"homeassistant", "status_topic", Topic(&BridgeConfig::statusTopic, true)},
    };
    return options;
}

// One or more topic levels: UTF-8, no wildcards, no empty level.
bool TopicPartUsable(const std::string &text, std::string &why)
{
    if (!ValidUtf8(text)) {
        why = kNotUtf8;
        return false;
    }
    if (text.empty() || text.front() == '/' || text.back() == '/' ||
        text.find("//") != std::string::npos || text.find_first_of("+#") != std::string::npos) {
        why = "\"" + text + "\" is not a usable topic part (no '+', '#', empty or edge '/')";
        return false;
    }
    return true;
}

bool CheckTopicLevels(const std::string &name, const std::string &text, std::string &error)
{
    std::string why;
    if (TopicPartUsable(text, why))
        return true;
    error = name + " " + why;
    return false;
}

bool CheckReadable(const std::string &name, const std::string &path, std::string &error)
{
    if (path.empty() || access(path.c_str(), R_OK) == 0)
        return true;
    error = name + " " + path + ": cannot be read";
    return false;
}

} // namespace

bool LoadBridgeConfig(const std::string &path, BridgeConfig &config, std::string &error)
{
    std::vector<std::string> sections;
    for (const Option &o : Options())
        if (std::find(sections.begin(), sections.end(), o.section) == sections.end())
            sections.push_back(o.section);
    return ReadConfigFile(
        path, sections,
        [&config](const ConfigEntry &entry, std::string &why) {
            for (const Option &o : Options()) {
                if (entry.section != o.section || entry.key != o.key)
                    continue;
                if (o.set(config, entry.value, why))
                    return true;
                // The value itself stays out of the message: it may be a secret.
                why = entry.where + "[" + entry.section + "] " + entry.key + " " + why;
                return false;
            }
            why = entry.where + "unknown option \"" + entry.key + "\" in [" + entry.section + "]";
            return false;
        },
        error);
}

bool ParseBrokerAddress(const std::string &text, std::string &host, int &port, std::string &error)
{
    std::string name = text;
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            error = "--broker \"" + text + "\": expected [ADDRESS]:PORT";
            return false;
        }
        name = text.substr(1, close - 1);
        if (close + 1 < text.size())
            portText = text.substr(close + 2);
        else
            portText = "";
        if (close + 1 < text.size() && portText.empty()) {
            error = "--broker \"" + text + "\": the port is missing after ':'";
            return false;
        }
    } else {
        const size_t colon = text.rfind(':');
        if (colon != std::string::npos) {
            if (text.find(':') != colon) {
                error = "--broker \"" + text + "\": write an IPv6 address as [ADDRESS]:PORT";
                return false;
            }
            name = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (portText.empty()) {
                error = "--broker \"" + text + "\": the port is missing after ':'";
                return false;
            }
        }
    }
    if (name.empty()) {
        error = "--broker \"" + text + "\": the host is missing";
        return false;
    }
    int number = port;
    if (!portText.empty() && !ParseConfigInt(portText, 1, 65535, number)) {
        error = "--broker \"" + text + "\": the port must be 1 to 65535";
        return false;
    }
    host = name;
    port = number;
    return true;
}

std::string SanitizeHostPart(const std::string &hostName)
{
    std::string part = hostName.substr(0, hostName.find('.'));
    for (char &c : part) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            c = '_';
    }
    return part.empty() ? "host" : part;
}

std::string InstallationTag(const std::vector<std::string> &machineIdFiles)
{
    uint32_t hash = 0;
    bool found = false;
    for (const std::string &path : machineIdFiles) {
        std::ifstream in(path);
        std::string id;
        if (!(in >> id) || id.empty())
            continue;
        // FNV-1a over a salted id, so the tag says nothing about the id
        // that another program could match.
        hash = 2166136261u;
        for (const char c : "zel-mqtt client id:" + id) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 16777619u;
        }
        found = true;
        break;
    }
    if (!found)
        hash = std::random_device()();
    char tag[9];
    snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(hash));
    return tag;
}

bool FinishBridgeConfig(BridgeConfig &config, std::string &error)
{
    if (config.hostPart.empty()) {
        char name[256] = {0};
        gethostname(name, sizeof name - 1);
        config.hostPart = SanitizeHostPart(name);
    }
    if (!CheckTopicLevels("[bridge] prefix", config.prefix, error) ||
        !CheckTopicLevels("[bridge] host_part", config.hostPart, error) ||
        !CheckTopicLevels("[homeassistant] prefix", config.discoveryPrefix, error))
        return false;
    if (config.statusTopic.empty())
        config.statusTopic = config.discoveryPrefix + "/status";
    if (!CheckTopicLevels("[homeassistant] status_topic", config.statusTopic, error))
        return false;
    if (config.broker.clientId.empty())
        config.broker.clientId = "zel-mqtt-" + config.hostPart + "-" + InstallationTag();
    if (config.broker.host.empty()) {
        error = "[broker] host is empty";
        return false;
    }
    if (config.broker.password.size() && config.broker.username.empty()) {
        error = "[broker] password is given without a username";
        return false;
    }
    const BrokerConfig &b = config.broker;
    if (!b.tls && (!b.caFile.empty() || !b.certFile.empty() || !b.keyFile.empty())) {
        error = "[broker] ca_file, cert_file and key_file need tls = true";
        return false;
    }
    if (b.certFile.empty() != b.keyFile.empty()) {
        error = "[broker] cert_file and key_file go together";
        return false;
    }
    if (!CheckReadable("[broker] ca_file", b.caFile, error) ||
        !CheckReadable("[broker] cert_file", b.certFile, error) ||
        !CheckReadable("[broker] key_file", b.keyFile, error))
        return false;
    if (config.broker.reconnectMinMs > config.broker.reconnectMaxMs)
        config.broker.reconnectMinMs = config.broker.reconnectMaxMs;
    return true;
}
