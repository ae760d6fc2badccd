// How a failed run ends: the output's unfinished work settled, the message shown where it is
// seen and breaks no file, then status 1.
#pragma once

#include <cstdio>

// What a failed run does first to the output (set by the write path): its text held back
// written, the room reserved for the rest given back.
void settle_output_with(void (*settle)());

// The output is open: where standard output is that very file (`> out.txt`) and no terminal,
// a failure's message would land in the table, and go unseen, so none is shown.
void output_opened(FILE *output);

// Ends the run with status 1 after the message (`path` where its %s stands).
[[noreturn]] void fail_run(const char *message, const char *path);
