// The settings file at 400 and at 40,000 device sections, in the same run:
// how long a load (read and parse), a merge of this program's changes onto
// another program's (both changed 1 % of the sections) and a whole save
// after such a change (read again, merge, write, sync, last look, rename)
// take. Linear code makes the second line about 100 times the first.
// Then the per-device layer: every device's name and show policy looked up
// once after the load, as the window and `zelctl list` do, in a child
// process per size (that layer loads once per process).
//
//   settings_names sections=N lookup_ms=X
//   settings sections=N load_ms=X merge_ms=Y save_ms=Z
//
// (N = 400, 4000 and 40,000 for the second.)
//
// Each figure is the median of several runs (argument: runs for the large
// file, default 5; the small file gets ten times as many).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_settings.h"
#include "dict.h"
#include "dict_merge.h"
#include "shared_settings_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A file as the window writes it: one section per device, about 60 bytes
// each. `edit` changes the name of every hundredth device, from `first`.
std::string SettingsText(int sections, int first, const char *edit)
{
    std::string text = "; devices\n";
    char line[160];
    for (int i = 0; i < sections; ++i) {
        const bool edited = edit && i % 100 == first;
        snprintf(line, sizeof line, "[Device %04x]\n\nName = %s %d\nShow = %s\nLine:0 = Pump\n\n\n",
                 i + 1, edited ? edit : "Room", i, i % 7 == 0 ? "Never" : "Always");
        text += line;
    }
    return text;
}

// Written a minute ago, as a settings file usually is when a program
// starts: a file written just now is first checked for a writer that still
// holds it (settings_settle.h), which is not what is measured here.
void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= 60;
    const struct timespec times[2] = {now, now};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void Load(dictionary *d, const std::string &text)
{
    dict_init(d);
    if (!dict_load_text(d, text.data(), text.size(), "bench.rc")) {
        fprintf(stderr, "settings_bench: the generated text does not load\n");
        exit(1);
    }
}

struct Figures {
    double loadMs, mergeMs, saveMs;
};

Figures Measure(const std::string &folder, int sections, int runs)
{
    const std::string path = folder + "/vevezuveru.rc";
    const std::string base = SettingsText(sections, 0, nullptr);
    const std::string theirs = SettingsText(sections, 0, "Their room");
    std::vector<double> load, merge, save;
    for (int run = 0; run < runs; ++run) {
        WriteFile(path, base);
        SharedSettingsFile file(path);
        Clock::time_point start = Clock::now();
        if (!file.Load()) {
            fprintf(stderr, "settings_bench: %s\n", file.Error().c_str());
            exit(1);
        }
        load.push_back(Milliseconds(Clock::now() - start));

        // Our change: every hundredth device from the fiftieth renamed.
        for (int i = 50; i < sections; i += 100) {
            char id[16];
            snprintf(id, sizeof id, "%04x", i + 1);
            dict_set(&file.Dict(), "Device", id, "Name", "Our room");
        }

        dictionary onto, before;
        Load(&onto, theirs);
        Load(&before, base);
        start = Clock::now();
        dict_merge_changes(&onto, &before, &file.Dict(), nullptr, nullptr);
        merge.push_back(Milliseconds(Clock::now() - start));
        dict_free(&onto);
        dict_free(&before);

        WriteFile(path, theirs);
        file.SetSettleTimes(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        start = Clock::now();
        if (!file.Save()) {
            fprintf(stderr, "settings_bench: %s\n", file.Error().c_str());
            exit(1);
        }
        save.push_back(Milliseconds(Clock::now() - start));
        std::filesystem::remove(path + ".bak");
    }
    return {Median(load), Median(merge), Median(save)};
}

// Every device's name and show policy, after the per-device layer loaded
// the file; in a child, which has the layer to itself.
void MeasureNames(const std::string &folder, int sections)
{
    const std::string path = folder + "/names.rc";
    WriteFile(path, SettingsText(sections, 0, nullptr));
    const pid_t child = fork();
    if (child == 0) {
        const Clock::time_point start = Clock::now();
        settings_load(path.c_str());
        size_t characters = 0;
        for (int i = 0; i < sections; ++i) {
            device_settings *s = device_settings_get(i + 1);
            characters += strlen(device_settings_name(s));
            characters += static_cast<size_t>(device_settings_show_policy(s));
        }
        device_id_list always;
        settings_always_shown_ids(&always);
        const double ms = Milliseconds(Clock::now() - start);
        printf("settings_names sections=%d lookup_ms=%.1f always_shown=%d\n", sections, ms,
               static_cast<int>(always.count));
        fflush(stdout);
        _exit(characters > 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const char *tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/zel-settings-bench-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        perror("settings_bench: mkdtemp");
        return 1;
    }
    // The children first, while this process's heap is small: a child that
    // inherited a large one would spend its time copying its pages.
    for (int sections : {400, 40000})
        MeasureNames(folder, sections);
    for (int sections : {400, 4000, 40000}) {
        const Figures f = Measure(folder, sections, sections == 400 ? runs * 10 : runs);
        printf("settings sections=%d load_ms=%.2f merge_ms=%.2f save_ms=%.2f\n", sections, f.loadMs,
               f.mergeMs, f.saveMs);
        fflush(stdout);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
