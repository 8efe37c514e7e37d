// Shared start-up for GUI test binaries: a real wxApp under the test's X
// server, event pumping, and answers for modal prompts (wxGetTextFromUser,
// wxMessageBox) through a wxModalDialogHook, so the program needs no seams.
#ifndef ZEL_TESTS_GUI_WX_TEST_ENV_H
#define ZEL_TESTS_GUI_WX_TEST_ENV_H

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include <wx/weakref.h>

#include <deque>
#include <string>
#include <vector>

namespace wxtest {

// Runs the event loop's pending work (events, idle handlers, deferred
// deletions) and then keeps doing so for `ms` milliseconds.
void Pump(int ms = 0);

// Pumps until `done()` holds or `timeoutMs` passed; returns `done()`.
template <class F> bool PumpUntil(F done, int timeoutMs = 5000);

// A test binary that needs its own application object (the program's, say)
// registers a function that makes it, at namespace scope:
//     static wxtest::AppFactory factory([]() -> wxApp * { return new MyApp; });
// The object is made and initialised (OnInit) when the toolkit starts,
// before the first test. Without one, a plain application object is used.
class AppFactory {
public:
    using Make = wxApp *(*)();
    explicit AppFactory(Make make);
    static Make Registered();
};

// One modal dialog that the hook saw.
struct SeenDialog {
    std::string className; // wxClassInfo name, e.g. "wxTextEntryDialog", "wxMessageDialog"
    std::string title;
    std::string message; // message text of message boxes
    long style = 0;      // message dialog style
};

// Answers modal dialogs while it lives. Queue answers with Text (a text entry
// answered with OK), Cancel, or Ok (a message box). With no queued answer a
// modal dialog is answered with Cancel (or OK for message boxes) so that a
// test never hangs, and it is still recorded.
class ModalAnswers : public wxModalDialogHook {
public:
    ModalAnswers();
    ~ModalAnswers() override;

    ModalAnswers &Text(const std::string &text);
    ModalAnswers &Cancel();
    ModalAnswers &Ok();

    const std::vector<SeenDialog> &Seen() const { return seen; }
    size_t Pending() const { return answers.size(); }

protected:
    int Enter(wxDialog *dialog) override;
    void Exit(wxDialog *dialog) override;

private:
    struct Answer {
        enum Kind { TEXT, CANCEL, OK } kind;
        std::string text;
    };
    std::deque<Answer> answers;
    std::vector<SeenDialog> seen;
};

template <class F> bool PumpUntil(F done, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && !done(); waited += 10)
        Pump(10);
    return done();
}

} // namespace wxtest

#endif
