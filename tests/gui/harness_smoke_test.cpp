/*
 * Checks two things the GUI tests rely on: queued answers to modal dialogs, and deferred window
 * deletion.
 */
#include "wx_test_env.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

// The harness itself: prompts are answered from the queue and recorded.
TEST(Harness, AnswersPromptsAndMessageBoxes)
{
    wxtest::ModalAnswers answers;
    // Answers are used in call order, one per dialog below.
    answers.Text("7775").Cancel().Ok();
    EXPECT_EQ(wxGetTextFromUser("Please enter", "Caption"), "7775");
    EXPECT_EQ(wxGetTextFromUser("Please enter", "Caption"), "");
    EXPECT_EQ(wxMessageBox("Invalid id", "Error", wxOK | wxICON_ERROR), wxOK);
    ASSERT_EQ(answers.Seen().size(), 3u);
    EXPECT_EQ(answers.Seen()[2].message, "Invalid id");
    EXPECT_EQ(answers.Seen()[2].title, "Error");
}

TEST(Harness, WindowsAreDestroyedByPumping)
{
    auto *frame = new wxFrame(nullptr, wxID_ANY, "t");
    frame->Show();
    wxWeakRef<wxFrame> ref(frame);
    // Destroy() on a top-level window just queues the deletion, so the weak reference clears once
    // events are pumped.
    frame->Destroy();
    EXPECT_TRUE(wxtest::PumpUntil([&] { return !ref; }));
}
