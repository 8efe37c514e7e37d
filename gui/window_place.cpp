// The main frame's place: its file and how a place is put on the displays.
#include "window_place.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// The area of `a` that lies on `b`.
long long Overlap(const wxRect &a, const wxRect &b)
{
    const wxRect common = a.Intersect(b);
    return common.IsEmpty() ? 0 : static_cast<long long>(common.width) * common.height;
}

// How far `rect` lies from `area` (0 when they touch or overlap).
long long Distance(const wxRect &rect, const wxRect &area)
{
    const long long dx = std::max({0, area.x - rect.GetRight(), rect.x - area.GetRight()});
    const long long dy = std::max({0, area.y - rect.GetBottom(), rect.y - area.GetBottom()});
    return dx * dx + dy * dy;
}

} // namespace

std::string WindowPlacePath(const std::string &program)
{
    const char *state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state && state[0] == '/') {
        folder = state;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return "";
        folder = std::string(home) + "/.local/state";
    }
    return folder + "/" + program + "/window";
}

std::optional<WindowPlace> LoadWindowPlace(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::map<std::string, long> values;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string key, equals;
        long value = 0;
        if (fields >> key >> equals >> value && equals == "=")
            values[key] = value;
    }
    for (const char *key : {"x", "y", "width", "height"})
        if (!values.count(key))
            return std::nullopt;
    // Beyond any screen: a damaged file, not a place.
    constexpr long kFar = 1L << 20;
    for (const auto &value : values)
        if (value.second < -kFar || value.second > kFar)
            return std::nullopt;
    WindowPlace place;
    place.rect = wxRect(values["x"], values["y"], values["width"], values["height"]);
    place.maximized = values["maximized"] != 0;
    if (place.rect.width <= 0 || place.rect.height <= 0)
        return std::nullopt;
    return place;
}

bool SaveWindowPlace(const std::string &path, const WindowPlace &place)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path target(path);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), error);
    if (error)
        return false;
    const std::string temporary = path + ".new" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "# Where the main window was left; written when it closes.\n"
            << "x = " << place.rect.x << "\n"
            << "y = " << place.rect.y << "\n"
            << "width = " << place.rect.width << "\n"
            << "height = " << place.rect.height << "\n"
            << "maximized = " << (place.maximized ? 1 : 0) << "\n";
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

wxRect PlaceOnDisplays(const wxRect &rect, const std::vector<wxRect> &displays)
{
    if (displays.empty())
        return rect;
    const wxRect *best = &displays.front();
    for (const wxRect &area : displays) {
        const long long overlap = Overlap(rect, area), bestOverlap = Overlap(rect, *best);
        if (overlap > bestOverlap || (overlap == bestOverlap && bestOverlap == 0 &&
                                      Distance(rect, area) < Distance(rect, *best)))
            best = &area;
    }
    const wxRect &area = *best;
    wxRect placed = rect;
    placed.width = std::min(std::max(placed.width, kWindowPlaceMinWidth), area.width);
    placed.height = std::min(std::max(placed.height, kWindowPlaceMinHeight), area.height);
    placed.x = std::clamp(placed.x, area.x, area.GetRight() + 1 - placed.width);
    placed.y = std::clamp(placed.y, area.y, area.GetBottom() + 1 - placed.height);
    return placed;
}
