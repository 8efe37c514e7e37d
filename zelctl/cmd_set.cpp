// `zelctl set ID LINE=on|off|toggle ...`: every assignment is checked before
// anything is sent; the answer is the state the controller reports afterwards.
#include <ostream>

#include "command_error.h"
#include "commands.h"
#include "controller_session.h"
#include "interruption.h"
#include "output_format.h"
#include "switch_output.h"

namespace {

enum class Switch { ON, OFF, TOGGLE };

struct Assignment {
    int line;
    Switch how;
    bool wanted; // after a toggle is resolved
};

bool AllDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A line number, or a line name unique within the device.
int ResolveLine(const ControllerSession &session, const std::string &word)
{
    const std::string device = session.Label();
    if (AllDigits(word)) {
        const int line = word.size() <= 2 ? std::stoi(word) : ZEL_LINE_COUNT;
        if (line >= ZEL_LINE_COUNT)
            throw CommandError(ZELCTL_USAGE, device + ": no line " + word + " (lines are 0-11)");
        return line;
    }
    std::vector<int> matches;
    for (int line = 0; line < ZEL_LINE_COUNT; ++line)
        if (LineName(session.Id(), line) == word)
            matches.push_back(line);
    if (matches.empty())
        throw CommandError(ZELCTL_USAGE, device + ": no line is named '" + word + "'");
    if (matches.size() > 1) {
        std::string lines;
        for (int line : matches)
            lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        throw CommandError(ZELCTL_USAGE,
                           device + ": the name '" + word + "' is ambiguous (lines " + lines + ")");
    }
    return matches[0];
}

Assignment ParseAssignment(const ControllerSession &session, const std::string &text)
{
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos)
        throw CommandError(ZELCTL_USAGE, "'" + text + "' is not LINE=on|off|toggle");
    const std::string value = text.substr(equals + 1);
    Assignment a;
    if (value == "on")
        a.how = Switch::ON;
    else if (value == "off")
        a.how = Switch::OFF;
    else if (value == "toggle")
        a.how = Switch::TOGGLE;
    else
        throw CommandError(ZELCTL_USAGE, "'" + text + "': the state must be on, off or toggle");
    a.line = ResolveLine(session, text.substr(0, equals));
    a.wanted = a.how == Switch::ON;
    if (session.State().Kind(a.line) != LineKind::OUTPUT)
        throw CommandError(ZELCTL_USAGE, session.Label() + ": line " + std::to_string(a.line) +
                                             " (" + LineName(session.Id(), a.line) +
                                             ") is not an output line");
    return a;
}

} // namespace

int SetCommand(const std::string &device, const std::vector<std::string> &assignments, bool json,
               ZelctlIo &io)
{
    ControllerSession session(device);
    std::vector<Assignment> plan;
    bool toggles = false;
    for (const std::string &text : assignments) {
        const Assignment a = ParseAssignment(session, text);
        for (const Assignment &earlier : plan)
            if (earlier.line == a.line)
                throw CommandError(ZELCTL_USAGE, "line " + std::to_string(a.line) +
                                                     " is named twice in one command");
        toggles = toggles || a.how == Switch::TOGGLE;
        plan.push_back(a);
    }

    if (toggles)
        session.Poll(); // a toggle starts from the state the controller reports
    for (const Assignment &a : plan)
        if (a.how == Switch::TOGGLE && session.State().lines[a.line] == LineState::UNKNOWN)
            throw CommandError(ZELCTL_USAGE,
                               session.Label() + ": line " + std::to_string(a.line) +
                                   " cannot be toggled: this firmware does not report its "
                                   "state; say on or off");
    for (Assignment &a : plan) {
        if (a.how == Switch::TOGGLE)
            a.wanted = !session.State().IsOn(a.line);
        StopIfInterrupted("switching line " + std::to_string(a.line));
        std::string failure;
        if (!SendSwitch(session.Device(), a.line, a.wanted, failure))
            throw CommandError(ZELCTL_DEVICE_FAILED,
                               session.Label() + ": switching line " + std::to_string(a.line) +
                                   " " + (a.wanted ? "on" : "off") + " failed: " + failure);
    }
    session.Poll();

    const ControllerState &state = session.State();
    Json lines = Json::array();
    std::vector<std::vector<std::string>> rows;
    std::string mismatch, unconfirmable;
    for (const Assignment &a : plan) {
        const LineState now = state.lines[a.line];
        Json entry;
        entry["line"] = a.line;
        entry["name"] = LineName(session.Id(), a.line);
        entry["on"] = LineOnJson(now);
        entry["state"] = LineStateText(now);
        const Confirmation confirmation = Confirm(state, a.line, a.wanted);
        entry["confirmed"] = confirmation == Confirmation::CONFIRMED;
        lines.push_back(entry);
        rows.push_back({"output", std::to_string(a.line), Printable(LineName(session.Id(), a.line)),
                        now == LineState::UNKNOWN
                            ? std::string(a.wanted ? "on" : "off") + " (sent, not confirmable)"
                            : LineStateText(now)});
        const std::string number = std::to_string(a.line);
        if (confirmation == Confirmation::NOT_CONFIRMABLE)
            unconfirmable += (unconfirmable.empty() ? "" : ", ") + number;
        else if (confirmation != Confirmation::CONFIRMED)
            mismatch += (mismatch.empty() ? "" : ", ") + number;
    }
    if (json) {
        Json doc;
        doc["id"] = IdJson(session.Id());
        doc["path"] = session.Found().path;
        doc["outputs"] = lines;
        io.out << JsonText(doc, true) << '\n';
    } else {
        PrintTable(io.out, rows);
    }
    // Sent and taken by the controller, but this firmware's state report
    // cannot show the result: said, and not a failure.
    if (!unconfirmable.empty())
        io.err << session.Label() << ": line(s) " << unconfirmable
               << ": sent, not confirmable on this firmware (its state report does not tell these "
                  "lines)\n";
    if (!mismatch.empty())
        throw CommandError(ZELCTL_DEVICE_FAILED, session.Label() +
                                                     ": the controller did not confirm line(s) " +
                                                     mismatch);
    return ZELCTL_OK;
}
