// The About box: shown modally, its picture and text, and nothing left
// behind after OK or Escape.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/timer.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "about_dialog.h"
#include "about_picture.h"
#include "device_dialogs.h"
#include "dialog_test_support.h"
#include "wx_test_env.h"

using namespace dlgtest;

namespace {

// Gives null when no About box is among the open dialogs, which the callers use to tell that it
// has not opened or is already gone.
ZELAboutDialog *OpenAboutDialog()
{
    ZELAboutDialog *found = nullptr;
    for (wxDialog *dialog : OpenDialogs())
        if (auto *about = dynamic_cast<ZELAboutDialog *>(dialog))
            found = about;
    return found;
}

// Goes through all top-level windows, shown or hidden, so a box that was closed but never
// destroyed still counts. Each comparison adds 0 or 1.
int AboutDialogsInMemory()
{
    int count = 0;
    for (wxWindow *window : wxTopLevelWindows)
        count += dynamic_cast<ZELAboutDialog *>(window) != nullptr;
    return count;
}

// Runs ShowAboutDialog; `whileShown` runs inside its modal loop and must end
// it. A timer ends a run that the dialog failed to end, so the test fails
// instead of hanging.
void RunAboutBox(std::function<void(ZELAboutDialog *)> whileShown)
{
    bool ran = false;
    // Queued before ShowAboutDialog blocks, so that it runs inside the modal loop. A failed ASSERT
    // leaves just this lambda; ran then stays false and the check after the run reports it.
    wxTheApp->CallAfter([&] {
        ZELAboutDialog *dialog = OpenAboutDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->IsModal());
        ran = true;
        whileShown(dialog);
    });
    wxTimer rescue;
    bool rescued = false;
    rescue.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        if (ZELAboutDialog *dialog = OpenAboutDialog()) {
            rescued = true;
            dialog->EndModal(wxID_CANCEL);
        }
    });
    // Fires once after 5000 ms and has to be started first, because ShowAboutDialog returns only
    // when the modal run ends. The handler does nothing if no box is open.
    rescue.StartOnce(5000);
    ShowAboutDialog();
    rescue.Stop();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(rescued) << "the About box did not end its modal run";
    // Pending events run here, before the callers count the boxes still in memory.
    wxtest::Pump();
}

// A closing newline adds no empty last line, while empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(AboutDialog, OkAndEscapeEndItAndNothingIsLeftBehind)
{
    // Repeated runs also show that the box can be opened again after it was ended.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::string shownText;
        RunAboutBox([&](ZELAboutDialog *dialog) {
            auto texts = Controls<wxStaticText>(dialog);
            ASSERT_EQ(texts.size(), 1u);
            shownText = texts[0]->GetLabel().ToStdString();
            Click(dialog->FindWindow(wxID_OK));
        });
        EXPECT_EQ(shownText, ZELAboutDialog::AboutText().ToStdString());
        EXPECT_EQ(AboutDialogsInMemory(), 0);
    }
    // The key event goes straight to the dialog's handler, so the test depends on neither keyboard
    // focus nor a real key press.
    RunAboutBox([](ZELAboutDialog *dialog) {
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(dialog);
        dialog->GetEventHandler()->ProcessEvent(escape);
    });
    EXPECT_EQ(AboutDialogsInMemory(), 0);
}

TEST(AboutDialog, EmbeddedPictureIsA150SquareRgbaPng)
{
    // The 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum) take
    // 33 bytes, so the reads below, up to byte 28, stay inside the array.
    ASSERT_GT(kAboutPictureSize, 33u);
    const unsigned char *png = kAboutPicture;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(png) + 1, 3), "PNG");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(png) + 12, 4), "IHDR");
    const unsigned char *ihdr = png + 16;
    // PNG stores numbers with the high byte first: 150 is 00 00 00 96 in hexadecimal.
    EXPECT_EQ(ihdr[0] << 24 | ihdr[1] << 16 | ihdr[2] << 8 | ihdr[3], 150);
    EXPECT_EQ(ihdr[4] << 24 | ihdr[5] << 16 | ihdr[6] << 8 | ihdr[7], 150);
    EXPECT_EQ(ihdr[8], 8) << "bits per channel";
    EXPECT_EQ(ihdr[9], 6) << "colour type RGBA";
    EXPECT_EQ(ihdr[12], 0) << "not interlaced";

    // Image handlers are shared by the whole process, so one is added only if none is registered
    // yet; wxImage then owns it.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(kAboutPicture, kAboutPictureSize);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 150);
    EXPECT_EQ(image.GetHeight(), 150);
    EXPECT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.GetAlpha(0, 0), 0) << "transparent corner";
    EXPECT_EQ(image.GetAlpha(75, 75), 255) << "opaque middle";

    // The bytes in the program are the picture in the source tree.
    std::ifstream file(ZEL_SOURCE_DIR "/gui/about/about_picture.png", std::ios::binary);
    // The inner parentheses keep this from being parsed as a function declaration. If the file
    // cannot be opened the string is empty and the comparison fails.
    std::string onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, std::string(reinterpret_cast<const char *>(png), kAboutPictureSize));
}

TEST(AboutDialog, LinesNamingProgramMakerVersionLicenceAndSettingsFile)
{
    const std::string text = ZELAboutDialog::AboutText().ToStdString();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = Lines(text);
    // Guards the indexing below, which goes up to lines[12].
    ASSERT_EQ(lines.size(), 13u);
    // The file that the window's names come from (none loaded in this test).
    EXPECT_EQ(lines[12], "Settings file: none");
    EXPECT_EQ(lines[0], "The ZEL Monitor program:");
    EXPECT_EQ(lines[1], "ZEL0xx managed electric switches control");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "ZEL Monitor developers");
    EXPECT_EQ(lines[4], "https://zel-monitor.example");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Version " ZEL_PROJECT_VERSION);
    EXPECT_EQ(lines[7], "Copyright (c) 2026 ZEL Monitor developers");
    EXPECT_NE(lines[8].find("LICENSE"), std::string::npos);
    std::ifstream licence(ZEL_SOURCE_DIR "/LICENSE");
    std::string first;
    // Without a licence file the string stays empty, so the check also proves that the file exists
    // where the text says.
    std::getline(licence, first);
    EXPECT_EQ(first, "MIT License") << "line 9 points at the licence file";
}

TEST(AboutDialog, PictureLeftTextRightButtonBelowALine)
{
    // Shown without a modal loop, so the test can go on and measure the laid-out controls. It is
    // made with new and ended with Destroy, as wxWidgets expects for top-level windows.
    auto *dialog = new ZELAboutDialog;
    dialog->Show();
    wxtest::Pump(50);
    EXPECT_EQ(dialog->GetTitle(), "ZEL Monitor: About");
    EXPECT_FALSE(dialog->GetParent());
    EXPECT_EQ(dialog->GetWindowStyleFlag() & (wxSYSTEM_MENU | wxCLOSE_BOX), 0);

    auto bitmaps = Controls<wxStaticBitmap>(dialog);
    auto texts = Controls<wxStaticText>(dialog);
    auto lines = Controls<wxStaticLine>(dialog);
    ASSERT_EQ(bitmaps.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    wxWindow *ok = dialog->FindWindow(wxID_OK);
    ASSERT_NE(ok, nullptr);

    const wxRect picture = bitmaps[0]->GetRect();
    EXPECT_EQ(picture.GetSize(), wxSize(150, 150));
    EXPECT_TRUE(bitmaps[0]->GetBitmap().IsOk());
    EXPECT_EQ(bitmaps[0]->GetBitmap().GetSize(), wxSize(150, 150));
    EXPECT_EQ(picture.x, 0);
    EXPECT_EQ(texts[0]->GetRect().y, picture.y) << "top-aligned";
    // GetRight is the last column inside the picture, 149 for a width of 150 at x 0, so the text
    // may not start further left than that.
    EXPECT_GE(texts[0]->GetRect().x, picture.GetRight());
    const wxRect line = lines[0]->GetRect();
    EXPECT_GT(line.y, picture.GetBottom());
    EXPECT_GT(line.y, texts[0]->GetRect().GetBottom());
    // The 20 pixels leave room for margins at the two ends of the line.
    EXPECT_GE(line.width, dialog->GetClientSize().x - 20) << "across the whole width";
    EXPECT_GT(ok->GetRect().y, line.y);
    dialog->Destroy();
    wxtest::Pump();
}

} // namespace
