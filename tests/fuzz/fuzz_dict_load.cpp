// Fuzzes the settings-file reader: any bytes must load without harm, and
// whatever was loaded (also from a file whose load stopped at an error)
// must save, read back as the same dictionary, and save to the same text.
#include "dict.h"
#include "dict_testing.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

const scratch_folder &folder()
{
    static scratch_folder files(scratch_folder::IN_MEMORY_IF_POSSIBLE);
    return files;
}

[[noreturn]] void fail(const char *what, const dictionary *d)
{
    fprintf(stderr, "%s: %s (line %d)\n", what, d->error_message ? d->error_message : "",
            static_cast<int>(d->error_line));
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input = folder() / "input.rc";
    const std::string first = folder() / "first.rc";
    const std::string second = folder() / "second.rc";
    write_file(input, std::string(reinterpret_cast<const char *>(data), size));

    dictionary loaded, back;
    dict_init(&loaded);
    dict_init(&back);
    dict_load(&loaded, input.c_str());
    if (!dict_save(&loaded, first.c_str()))
        fail("what was loaded could not be saved", &loaded);
    if (!dict_load(&back, first.c_str()))
        fail("the saved file does not load", &back);
    if (!dict_equal(&loaded, &back)) {
        fprintf(stderr, "loaded:\n%s\nread back:\n%s\n", dict_dump(&loaded).c_str(),
                dict_dump(&back).c_str());
        fail("the saved file reads back differently", &back);
    }
    if (!dict_save(&back, second.c_str()))
        fail("what was read back could not be saved", &back);
    if (read_file(first) != read_file(second))
        fail("saving again gives another text", &back);
    dict_free(&loaded);
    dict_free(&back);
    return 0;
}
