// Linked into every test binary: a test that runs longer than its deadline
// (an event loop that is never left, a wait for something that never comes)
// ends the binary at once with its name, instead of running into CTest's
// timeout. The deadline is 180 s, or ZEL_TEST_DEADLINE seconds.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

char running[512];

void on_deadline(int)
{
    const char intro[] = "\ntest deadline passed, stopping: ";
    ssize_t ignored = write(STDERR_FILENO, intro, sizeof intro - 1);
    ignored = write(STDERR_FILENO, running, strlen(running));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(1);
}

class Deadline : public ::testing::EmptyTestEventListener {
public:
    Deadline()
    {
        const char *setting = getenv("ZEL_TEST_DEADLINE");
        int value = setting ? atoi(setting) : 0;
        seconds = value > 0 ? static_cast<unsigned>(value) : 180;
        signal(SIGALRM, on_deadline);
    }
    void OnTestStart(const ::testing::TestInfo &test) override
    {
        snprintf(running, sizeof running, "%s.%s (more than %u s)", test.test_suite_name(),
                 test.name(), seconds);
        alarm(seconds);
    }
    void OnTestEnd(const ::testing::TestInfo &) override { alarm(0); }

private:
    unsigned seconds;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Deadline);
    return true;
}();

} // namespace
