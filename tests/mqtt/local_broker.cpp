// The private broker: mosquitto started from a configuration of its own.
#include "local_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "free_port.h"

namespace {

bool AcceptsConnections(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

std::string MosquittoProgram()
{
    for (const char *path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (access(path, X_OK) == 0)
            return path;
    return "mosquitto";
}

} // namespace

LocalBroker::LocalBroker(const std::string &user, const std::string &password)
{
    char pattern[] = "/tmp/zel_mqtt_broker_XXXXXX";
    dir = mkdtemp(pattern);
    configPath = dir + "/mosquitto.conf";
    port = FreeLoopbackPort();
    std::ofstream config(configPath);
    config << "listener " << port << " 127.0.0.1\n"
           << "persistence false\n"
           << "log_dest none\n";
    if (user.empty()) {
        config << "allow_anonymous true\n";
    } else {
        passwordPath = dir + "/passwords";
        const std::string command =
            "mosquitto_passwd -b -c '" + passwordPath + "' '" + user + "' '" + password + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "mosquitto_passwd failed\n");
        // Started as root, mosquitto reads the file as its own user.
        chmod(dir.c_str(), 0755);
        chmod(passwordPath.c_str(), 0644);
        config << "allow_anonymous false\npassword_file " << passwordPath << "\n";
    }
    config.close();
    if (!Start())
        fprintf(stderr, "mosquitto did not start on port %d\n", port);
}

LocalBroker::~LocalBroker()
{
    Stop();
    remove(configPath.c_str());
    if (!passwordPath.empty())
        remove(passwordPath.c_str());
    rmdir(dir.c_str());
}

bool LocalBroker::Start()
{
    if (pid > 0) // already running: a second one would be left behind, unowned
        return AcceptsConnections(port);
    const std::string program = MosquittoProgram();
    pid = fork();
    if (pid == 0) {
        // Not on the test's output: a broker left behind by a crashed test
        // would otherwise keep CTest waiting for the pipe to close.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        execl(program.c_str(), "mosquitto", "-c", configPath.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        if (AcceptsConnections(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void LocalBroker::Stop()
{
    if (pid <= 0)
        return;
    if (frozen) {
        // A stopped process keeps a SIGTERM pending; it dies as if it crashed.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        frozen = false;
        return;
    }
    // mosquitto loses a SIGTERM that comes before its main loop runs (its
    // listener already takes connections then): after a while, SIGKILL.
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

void LocalBroker::Freeze()
{
    if (pid > 0 && kill(pid, SIGSTOP) == 0)
        frozen = true;
}
