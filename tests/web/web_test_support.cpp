// The running library and cookie parsing for the web tests.
#include "web_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "device_settings.h"
#include "settings_text.h"

void LoadWebTestSettings()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    // The added name ends in the single byte 0xE9, which is not valid UTF-8, so the web tests run
    // with such a name among their settings.
    LoadSettingsText(std::string(kBoilerRoomSettings) + "\n[Device 0c0c]\nName = Caf\xe9\n");
}

RunningWeb::RunningWeb(const WebConfig &config, HttpLimits limits)
{
    service.reset(new WebService(config.pollMs, config.rescanSeconds));
    server.reset(new WebServer(*service, config, limits));
    std::string error;
    // Binding comes before the threads are started: throwing while a thread member is still
    // running would end the process.
    if (!server->Bind(error))
        throw std::runtime_error(error);
    service->Start();
    polling = std::thread([this] { service->RunUntil(stop); });
    serving = std::thread([this] { server->Serve(); });
    // The server answers once its loop runs.
    for (int i = 0; i < 200 && !Client().Get("/icon.svg"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

RunningWeb::~RunningWeb()
{
    // Polling is joined before the service is shut down, so that it is no longer in use. Stop then
    // lets Serve return, without which the last join would wait for ever.
    stop = true;
    polling.join();
    service->Shutdown();
    server->Stop();
    serving.join();
}

httplib::Client RunningWeb::Client() const
{
    httplib::Client client("127.0.0.1", Port());
    client.set_read_timeout(10, 0);
    return client;
}

std::string SessionCookie(const httplib::Result &result)
{
    if (!result)
        return "";
    const std::string header = result->get_header_value("Set-Cookie");
    const std::string name = "zel_web_session=";
    if (header.compare(0, name.size(), name) != 0)
        return "";
    // "zel_web_session=ab; HttpOnly" gives "ab". Without a semicolon the length becomes very large
    // and substr takes the rest.
    return header.substr(name.size(), header.find(';') - name.size());
}
