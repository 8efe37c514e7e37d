/*
 * Runs the wxWidgets session of a test binary by hand. main gives GoogleTest a global environment,
 * which sets up the application, starts the toolkit and activates an event loop without running
 * it; tests move things along through Pump. An AppFactory built before main replaces the plain
 * application with one of the test's own. Modal dialogs go through hooks: a live ModalAnswers
 * records and answers them, and a message box or text prompt left to the fallback fails the test.
 */
#include "wx_test_env.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

namespace wxtest {

namespace {

void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wxWidgets assertion failed in " << func << "(): " << cond << " " << msg;
}

// Answers a message box or text prompt that no test's ModalAnswers took,
// and fails the test: unanswered, it would wait for a click forever.
class UnexpectedPrompts : public wxModalDialogHook {
protected:
    int Enter(wxDialog *dialog) override
    {
        auto *message = dynamic_cast<wxMessageDialogBase *>(dialog);
        if (!message && !dynamic_cast<wxTextEntryDialog *>(dialog))
            return wxID_NONE; // the test runs this dialog's modal loop itself
        ADD_FAILURE() << "a prompt nobody expected: \"" << dialog->GetTitle().utf8_string() << "\" "
                      << (message ? message->GetMessage().utf8_string() : std::string());
        return wxID_CANCEL;
    }
    void Exit(wxDialog *) override {}
};

// A plain application object; the tests build their own windows.
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

class WxEnvironment : public ::testing::Environment {
public:
    WxEnvironment(int argc, char **argv) : argc(argc), argv(argv) {}

    void SetUp() override
    {
        AppFactory::Make make = AppFactory::Registered();
        // Set before wxEntryStart, which would otherwise make a default application. A factory
        // therefore runs before the toolkit is up and must not create windows.
        wxApp::SetInstance(make ? make() : new TestApp);
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "cannot start wxWidgets (is there a display?)";
        // A failed toolkit assertion would open a modal box that nobody answers.
        wxSetAssertHandler(FailOnAssert);
        // Registered first, so asked last: the tests' own answers come first.
        unexpectedPrompts.Register();
        // The assertion handler and the prompt hook are in place by now, so trouble during OnInit
        // is reported as well.
        ASSERT_TRUE(wxTheApp->CallOnInit());
        loop = new wxEventLoop;
        wxEventLoopBase::SetActive(loop);
    }
    void TearDown() override
    {
        Pump();
        unexpectedPrompts.Unregister();
        wxTheApp->OnExit();
        // The loop is deactivated before it is deleted, so GetActive cannot return a dangling
        // pointer during the cleanup.
        wxEventLoopBase::SetActive(nullptr);
        delete loop;
        wxEntryCleanup();
    }

private:
    int argc;
    char **argv;
    wxEventLoop *loop = nullptr;
    UnexpectedPrompts unexpectedPrompts;
};

AppFactory::Make &RegisteredFactory()
{
    // A local static is ready at its first use, whatever order the static objects of different
    // files are built in.
    static AppFactory::Make make = nullptr;
    return make;
}

} // namespace

AppFactory::AppFactory(Make make)
{
    // There is one slot per binary: a later factory replaces an earlier one.
    RegisteredFactory() = make;
}
AppFactory::Make AppFactory::Registered()
{
    return RegisteredFactory();
}

ModalAnswers::ModalAnswers()
{
    Register();
}
ModalAnswers::~ModalAnswers()
{
    Unregister();
}

ModalAnswers &ModalAnswers::Text(const std::string &text)
{
    answers.push_back({Answer::TEXT, text});
    return *this;
}
ModalAnswers &ModalAnswers::Cancel()
{
    answers.push_back({Answer::CANCEL, ""});
    return *this;
}
ModalAnswers &ModalAnswers::Ok()
{
    answers.push_back({Answer::OK, ""});
    return *this;
}

// Whatever is returned here becomes ShowModal's result, and the dialog is not shown.
int ModalAnswers::Enter(wxDialog *dialog)
{
    SeenDialog s;
    s.className = wxString(dialog->GetClassInfo()->GetClassName()).ToStdString();
    s.title = dialog->GetTitle().ToStdString();
    auto *entry = dynamic_cast<wxTextEntryDialog *>(dialog);
    auto *message = dynamic_cast<wxMessageDialogBase *>(dialog);
    if (message) {
        s.message = message->GetMessage().ToStdString();
        s.style = message->GetMessageDialogStyle();
    }
    seen.push_back(s);

    // With the queue empty, a text prompt is cancelled and other dialogs are accepted.
    Answer a{entry ? Answer::CANCEL : Answer::OK, ""};
    if (!answers.empty()) {
        a = answers.front();
        answers.pop_front();
    }
    switch (a.kind) {
    case Answer::TEXT:
        if (entry)
            entry->SetValue(wxString::FromUTF8(a.text));
        return wxID_OK;
    case Answer::OK:
        // A box without an OK button, such as a yes/no question, is accepted with Yes.
        return message && !(s.style & wxOK) ? wxID_YES : wxID_OK;
    case Answer::CANCEL:
    default:
        return wxID_CANCEL;
    }
}

void ModalAnswers::Exit(wxDialog *)
{
}

} // namespace wxtest

// InitGoogleTest takes its own flags out of argv first, so the toolkit does not see them.
// GoogleTest owns and deletes the environment.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new wxtest::WxEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
