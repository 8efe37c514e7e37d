// Debian's mosquitto as a private broker on 127.0.0.1 and a free port, with
// a temporary configuration and no persistence; for tests and benchmarks.
#ifndef ZEL_TESTS_MQTT_LOCAL_BROKER_H
#define ZEL_TESTS_MQTT_LOCAL_BROKER_H

#include <sys/types.h>

#include <string>

class LocalBroker {
public:
    // Picks the port and starts the broker. With a user name, only that
    // user with that password may connect.
    LocalBroker(const std::string &user = "", const std::string &password = "");
    ~LocalBroker();
    int Port() const { return port; }
    // Starts it on the same port; true once it takes connections.
    bool Start();
    void Stop(); // SIGTERM (SIGKILL if that is not heeded), and waits for it to go
    // Stops it in its tracks (SIGSTOP): connections stay open, nothing is
    // read or acknowledged. Stop() then kills it.
    void Freeze();

private:
    std::string dir;
    std::string configPath;
    std::string passwordPath;
    int port = 0;
    pid_t pid = -1;
    bool frozen = false;
};

#endif
