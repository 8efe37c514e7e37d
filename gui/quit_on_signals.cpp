// Ending signals turned into "Quit" on the event loop.
#include "quit_on_signals.h"

#include <signal.h>

#include <wx/app.h>

namespace {

std::function<void()> quitAction;

// Runs from the event loop, not in the signal handler.
void QuitNow(int)
{
    if (quitAction)
        quitAction();
}

} // namespace

void QuitOnSignals(wxAppConsole &app, std::function<void()> quit)
{
    quitAction = std::move(quit);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        app.SetSignalHandler(signal, QuitNow);
}
