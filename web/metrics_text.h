// The controllers of this computer in Prometheus's text exposition format
// (version 0.0.4): one family per metric with its HELP and TYPE, labels
// escaped as the format asks, names as its conventions ask (base units,
// `_total` for counters). Controllers are labelled by their id in hex, as
// everywhere else ("1e61"), lines by number and name, sensors by ROM code
// and name.
#ifndef ZEL_WEB_METRICS_TEXT_H
#define ZEL_WEB_METRICS_TEXT_H

#include <string>
#include <vector>

#include "controller_state.h"
#include "poll_meter.h"

constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// A label value with \, " and newlines escaped.
std::string EscapeLabelValue(const std::string &text);

std::string MetricsText(const std::vector<const ControllerState *> &controllers,
                        const PollMeter &meter);

#endif
