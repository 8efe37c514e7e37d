// Writing the families.
#include "metrics_text.h"

#include <stdio.h>
#include <stdlib.h>

#include "settings_utf8.h"
#include "zel_vocabulary.h"

// Builds the metrics page as one string, family by family. MetricsText writes a family's header
// with Family and then adds its samples, so it walks the controllers once per family: the format
// wants all samples of one metric together under their header. Controller and Line prepare label
// text, Number prepares floating-point values, and Sample joins name, labels and value into a
// line. Controller states supply the gauges and input events, while the PollMeter supplies the
// poll counts and the duration histogram.
std::string EscapeLabelValue(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the source, so a backslash added here is not escaped again: a"b becomes a\"b.
    // Bytes of multi-byte UTF-8 characters match none of the cases and pass unchanged.
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

namespace {

// `help` is written as it stands, so it must hold no newline or backslash.
void Family(std::string &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// The shortest text that reads back as `v` ("0.0025", not 0.0025000000000000001).
std::string Number(double v)
{
    // The longest result, such as -2.2250738585072014e-308, has 24 characters and fits.
    char text[32];
    // %g drops trailing zeros, so 15 digits give "0.1" for 0.1. The sum 0.1 + 0.2 needs all 17
    // ("0.30000000000000004"), and 17 are enough for any finite double.
    for (int digits = 15; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, v);
        if (strtod(text, nullptr) == v)
            break;
    }
    return text;
}

std::string Controller(const ControllerState &c)
{
    return "controller=\"" + ZelIdText(static_cast<uint32_t>(c.id)) + "\"";
}

// `line` is the index into lineNames, counted from 0, and the label shows that same number.
std::string Line(const ControllerState &c, int line)
{
    return Controller(c) + ",line=\"" + std::to_string(line) + "\",name=\"" +
           EscapeLabelValue(SettingsTextToUtf8(c.lineNames[line])) + "\"";
}

// `labels` must come already quoted and escaped, since only the braces are added here.
void Sample(std::string &out, const char *name, const std::string &labels, const std::string &value)
{
    out += name;
    out += '{';
    out += labels;
    out += "} ";
    out += value;
    out += '\n';
}

} // namespace

std::string MetricsText(const std::vector<const ControllerState *> &controllers,
                        const PollMeter &meter)
{
    std::string out;
    Family(out, "zel_controller_up", "gauge",
           "Whether the controller answers (1) or is known but lost (0).");
    // Lost controllers get a sample too, with value 0. In the line and sensor families below they
    // have none, so a stale state is not shown as current.
    for (const ControllerState *c : controllers)
        Sample(out, "zel_controller_up",
               Controller(*c) + ",name=\"" + EscapeLabelValue(SettingsTextToUtf8(c->name)) + "\"",
               c->connected ? "1" : "0");

    // Line states are known only from a poll of a connected controller.
    auto read = [](const ControllerState &c) { return c.connected && c.polled; };
    Family(out, "zel_output_on", "gauge", "Whether the output line is switched on.");
    // `read` stands in the loop condition, so a controller that is lost or not yet polled yields
    // no line at all. A line in state UNKNOWN is left out rather than reported as 0.
    for (const ControllerState *c : controllers)
        for (int line = 0; line < ZEL_LINE_COUNT && read(*c); ++line)
            if (c->Kind(line) == LineKind::OUTPUT && c->lines[line] != LineState::UNKNOWN)
                Sample(out, "zel_output_on", Line(*c, line), c->IsOn(line) ? "1" : "0");
    Family(out, "zel_input_on", "gauge", "Whether the input line is on.");
    for (const ControllerState *c : controllers)
        for (int line = 0; line < ZEL_LINE_COUNT && read(*c); ++line)
            if (c->Kind(line) == LineKind::INPUT && c->lines[line] != LineState::UNKNOWN)
                Sample(out, "zel_input_on", Line(*c, line), c->IsOn(line) ? "1" : "0");
    Family(out, "zel_input_events_total", "counter",
           "Events the controller counted on the input line (its 16-bit counter: it wraps).");
    for (const ControllerState *c : controllers)
        for (int k = 0; k < ZEL_MODULE_LINE_COUNT && read(*c); ++k) {
            // The counters belong to the last ZEL_MODULE_LINE_COUNT lines: counters[0] is for line
            // ZEL_LINE_COUNT - ZEL_MODULE_LINE_COUNT, and the last counter for the last line.
            const int line = ZEL_LINE_COUNT - ZEL_MODULE_LINE_COUNT + k;
            if (c->Kind(line) == LineKind::INPUT)
                Sample(out, "zel_input_events_total", Line(*c, line),
                       std::to_string(c->counters[k]));
        }
    Family(out, "zel_temperature_celsius", "gauge", "The 1-Wire sensor's last temperature.");
    for (const ControllerState *c : controllers)
        for (const SensorEntry &s : c->sensors)
            if (read(*c) && s.kind == SensorEntry::Temperature)
                Sample(out, "zel_temperature_celsius",
                       Controller(*c) + ",sensor=\"" + s.rom + "\",name=\"" +
                           EscapeLabelValue(SettingsTextToUtf8(s.DisplayName())) + "\"",
                       Number(s.Celsius()));

    Family(out, "zel_polls_total", "counter", "Polls of the controller since the start.");
    // These come from the meter's own map, not from `controllers`, so an id once polled keeps its
    // counters while it is lost.
    for (const auto &entry : meter.PerController())
        Sample(out, "zel_polls_total",
               "controller=\"" + ZelIdText(static_cast<uint32_t>(entry.first)) + "\"",
               std::to_string(entry.second.polls));
    Family(out, "zel_transfer_errors_total", "counter",
           "Polls whose transfers failed: no answer, or the extra-state report unread.");
    for (const auto &entry : meter.PerController())
        Sample(out, "zel_transfer_errors_total",
               "controller=\"" + ZelIdText(static_cast<uint32_t>(entry.first)) + "\"",
               std::to_string(entry.second.transferErrors));

    Family(out, "zel_poll_duration_seconds", "histogram",
           "How long one turn of polling every controller due took.");
    // The meter's buckets are already cumulative, as `le` requires, so they are written without
    // summing. Adding them up here would count a poll turn several times.
    for (int i = 0; i < PollMeter::kBounds; ++i)
        out += "zel_poll_duration_seconds_bucket{le=\"" + Number(PollMeter::kBoundSeconds[i]) +
               "\"} " + std::to_string(meter.Buckets()[i]) + "\n";
    // The +Inf bucket must equal the _count below; both read DurationCount.
    out += "zel_poll_duration_seconds_bucket{le=\"+Inf\"} " +
           std::to_string(meter.DurationCount()) + "\n";
    out += "zel_poll_duration_seconds_sum " + Number(meter.DurationSum()) + "\n";
    out += "zel_poll_duration_seconds_count " + std::to_string(meter.DurationCount()) + "\n";
    return out;
}
