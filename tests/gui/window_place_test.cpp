// The main frame's remembered place: how a place is put back on the
// displays there are now, and its file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "temp_folder.h"
#include "window_place.h"

namespace {

std::string Text(const wxRect &r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

TEST(WindowPlace, APlaceIsMovedOntoTheDisplayItOverlapsMostOrTheNearest)
{
    // A laptop screen and a larger one to its right, its top 200 lower.
    const std::vector<wxRect> two = {wxRect(0, 0, 1366, 768), wxRect(1366, 200, 1920, 1080)};
    const struct {
        wxRect saved;
        std::vector<wxRect> displays;
        const char *placed;
    } cases[] = {
        {wxRect(100, 80, 700, 400), two, "100,80 700x400"},      // wholly on one: kept
        {wxRect(1300, 300, 700, 400), two, "1366,300 700x400"},  // mostly on the second
        {wxRect(1000, 100, 700, 400), two, "666,100 700x400"},   // mostly on the first
        {wxRect(5000, 3000, 700, 400), two, "2586,880 700x400"}, // beyond both: the nearest
        {wxRect(-900, -500, 600, 300), two, "0,0 600x300"},      // above and left of all
        {wxRect(2000, 400, 700, 400),
         {wxRect(0, 0, 1366, 768)},
         "666,368 700x400"}, // its screen gone
        {wxRect(10, 10, 4000, 3000), two,
         "1366,200 1920x1080"}, // larger than any: the larger share
        {wxRect(10, 10, 4000, 3000), {wxRect(0, 0, 1366, 768)}, "0,0 1366x768"},
        {wxRect(10, 10, 50, 20), two, "10,10 300x150"},  // too small for the buttons
        {wxRect(10, 10, 700, 400), {}, "10,10 700x400"}, // no displays known
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(PlaceOnDisplays(c.saved, c.displays)), c.placed) << Text(c.saved);
}

TEST(WindowPlace, TheFileKeepsAPlaceAndRefusesWhatIsNone)
{
    TempFolder folder;
    const std::string path = folder / "state/zel-monitor/window";
    EXPECT_FALSE(LoadWindowPlace(path));

    WindowPlace place;
    place.rect = wxRect(-20, 35, 800, 450);
    place.maximized = true;
    ASSERT_TRUE(SaveWindowPlace(path, place)); // makes the folders
    const std::optional<WindowPlace> back = LoadWindowPlace(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(Text(back->rect), "-20,35 800x450");
    EXPECT_TRUE(back->maximized);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "state/zel-monitor"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";

    for (const char *text :
         {"", "x = 1\ny = 2\nwidth = 300\n", "x = 1\ny = 2\nwidth = 0\nheight = 200\n",
          "x = 1\ny = 2\nwidth = 300\nheight = -5\n", "x 1\ny 2\nwidth 300\nheight 200\n",
          "x = 1\ny = 2\nwidth = 300\nheight = 99999999999\n"}) {
        std::ofstream(path) << text;
        EXPECT_FALSE(LoadWindowPlace(path)) << text;
    }
    // A folder where the file would go: nothing is written, nothing breaks.
    std::filesystem::create_directories(folder / "blocked/window");
    EXPECT_FALSE(SaveWindowPlace(folder / "blocked/window", place));
}

TEST(WindowPlace, TheFileLiesUnderTheStateFolder)
{
    const char *state = getenv("XDG_STATE_HOME");
    const std::string stateBefore = state ? state : "";
    const char *home = getenv("HOME");
    const std::string homeBefore = home ? home : "";

    setenv("HOME", "/home/ann", 1);
    setenv("XDG_STATE_HOME", "/var/state/ann", 1);
    EXPECT_EQ(WindowPlacePath("zel-monitor"), "/var/state/ann/zel-monitor/window");
    setenv("XDG_STATE_HOME", "relative/state", 1); // not absolute: ignored
    EXPECT_EQ(WindowPlacePath("zel-monitor-demo"),
              "/home/ann/.local/state/zel-monitor-demo/window");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(WindowPlacePath("zel-monitor"), "/home/ann/.local/state/zel-monitor/window");
    unsetenv("HOME");
    EXPECT_EQ(WindowPlacePath("zel-monitor"), "");

    setenv("HOME", homeBefore.c_str(), 1);
    if (!stateBefore.empty())
        setenv("XDG_STATE_HOME", stateBefore.c_str(), 1);
}

} // namespace
