// The bridge's configuration: broker connection, topic layout and discovery,
// read from an INI-style file and the command line. Every value is checked
// when it is read; a bad one stops the bridge at start with FILE:LINE and why.
#ifndef ZEL_MQTT_BRIDGE_CONFIG_H
#define ZEL_MQTT_BRIDGE_CONFIG_H

#include <string>
#include <vector>

struct BrokerConfig {
    std::string host = "localhost";
    int port = 1883;
    std::string clientId; // empty: "zel-mqtt-" + the host part + "-" + InstallationTag()
    std::string username;
    std::string password; // from the file only; never logged
    int keepaliveSeconds = 60;
    bool tls = false;
    std::string caFile;   // empty with tls: the system's certificates
    std::string certFile; // client certificate and key, both or neither
    std::string keyFile;
    int reconnectMinMs = 1000;
    int reconnectMaxMs = 60000;
};

struct BridgeConfig {
    BrokerConfig broker;
    std::string prefix = "zel";
    std::string hostPart;     // empty: this computer's short host name
    std::string settingsPath; // empty: the window's default settings file
    int pollMs = 200;
    int refreshSeconds = 60;
    int rescanSeconds = 10; // looks for new and lost controllers this often; 0: for lost ones only
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
    std::string statusTopic; // empty: <discoveryPrefix>/status
    // After Home Assistant's "online" on the status topic, discovery goes out
    // again after a random delay in this range, as Home Assistant asks, so
    // that its start does not meet every publisher at once. Not read from
    // the file.
    int rediscoveryMinMs = 1000;
    int rediscoveryMaxMs = 5000;
};

// Reads `path` over the defaults already in `config`. On failure `error`
// says which file, line and option, and why.
bool LoadBridgeConfig(const std::string &path, BridgeConfig &config, std::string &error);

// "HOST", "HOST:PORT" or "[IPv6]:PORT".
bool ParseBrokerAddress(const std::string &text, std::string &host, int &port, std::string &error);

// Fills the defaults that depend on other values (host part, client id,
// status topic) and checks what single options cannot: topic levels without
// wildcards, a client key with its certificate, readable TLS files.
bool FinishBridgeConfig(BridgeConfig &config, std::string &error);

// A topic level made of [A-Za-z0-9_-] from a host name: the part before the
// first dot, every other character replaced by '_'.
std::string SanitizeHostPart(const std::string &hostName);

// Eight hex digits that tell this installation from others with the same
// host name (two boards both called "raspberrypi"): a hash of the first
// readable machine id among `machineIdFiles`, never the id itself (it is
// meant to stay private). Random, and so new at every start, when none can
// be read.
std::string InstallationTag(const std::vector<std::string> &machineIdFiles = {
                                "/etc/machine-id", "/var/lib/dbus/machine-id"});

#endif
