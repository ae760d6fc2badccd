// File names as each platform's own calls take them: bytes on Linux, passed through as given;
// UTF-16 on Windows, so that every name opens as named whatever the system's code page.
#pragma once

#include <cstdio>

#ifdef _WIN32
using path_char = wchar_t;
// The program's entry takes its arguments as UTF-16 (MinGW's -municode): the ANSI ones would
// have been through best-fit mapping, é read as e and ¥ as a path separator.
#define PROGRAM_MAIN wmain
#else
using path_char = char;
#define PROGRAM_MAIN main
#endif

// The file opened for reading, or for writing (created, or truncated), both in binary mode;
// nullptr where it cannot be.
FILE *open_input(const path_char *path);
FILE *open_output(const path_char *path);

// True when path names the file that input has open (another spelling, a symbolic or a hard
// link); false when path names no existing file.
bool same_file(FILE *input, const path_char *path);

// The name as messages show it: on Linux the bytes given; on Windows Shift_JIS, each
// character that Shift_JIS lacks shown as '?' (never a look-alike).
const char *shown_name(const path_char *path);
