// The end of a failed run: the one place that decides what is left behind and what is said.
#include "run_end.h"

#include "console_out.h"
#include "console_text.h"
#include "file_names.h"

#include <cstdlib>

namespace {

void (*settle_output)();
bool console_is_output;

} // namespace

void settle_output_with(void (*settle)()) {
    settle_output = settle;
}

void output_opened(FILE *output) {
    console_is_output = !console_on_terminal() && same_file(stdout, output);
}

void fail_run(const char *message, const char *path) {
    // Once: a failure while settling ends the run here too, and must not settle again.
    if (void (*settle)() = settle_output) {
        settle_output = nullptr;
        settle();
    }
    if (!console_is_output) show_message(message, path);
    std::exit(1);
}
