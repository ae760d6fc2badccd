// What every file that writes text takes as given: the line end, and the compiler's check of
// printf-style formats.
#pragma once

// Every line end pcmlist writes, on the console and in the output file alike.
#define CRLF "\r\n"

#if defined(__GNUC__)
#define PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define PRINTF_LIKE(f, a)
#endif
