// The value text of whole runs of samples, a line of 17 values at a time: a plain C++ kernel
// for any processor and an SSSE3 one chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

enum class line_kernel { plain, ssse3 };

// SSSE3 where the processor has it and the build includes it, else plain.
line_kernel best_line_kernel();

// Room a value's text may take while it is written: digits, separator, and the one byte a
// value's four-byte store may reach beyond its end.
constexpr size_t value_text_room(size_t value_bytes) {
    return 2 * value_bytes + 3;
}

// The length of the text of `count` values of value_bytes each, from the start of a line.
uint64_t value_text_length(uint64_t count, unsigned value_bytes);

// The text of `count` values of one byte (as "a5") or two bytes (as "3412", file order), each
// followed by "," or, after the 17th on a line, by CR LF. `on_line` is the count of values on
// the current line that were followed by a comma, and is carried on. Returns the text's end;
// the stores may reach one byte beyond it.
char *byte_values(line_kernel kernel, const unsigned char *in, size_t count, unsigned &on_line,
                  char *out);
char *pair_values(line_kernel kernel, const unsigned char *in, size_t count, unsigned &on_line,
                  char *out);
