// File names as each platform's own calls take them: bytes on Linux, passed through as given;
// UTF-16 on Windows, so that every name opens as named whatever the system's code page.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The file opened for reading in binary mode; nullptr where it cannot be.
FILE *open_input(const path_char *path);

// Bytes of the input that the run holds, and the offset of the first.
struct held_input {
    const unsigned char *bytes;
    size_t count;
    uint64_t offset;
};

// The file opened for writing in binary mode, emptied if it held anything; nullptr where it
// cannot be opened, where it is the file `input` has open or where that cannot be told, and
// where it is an existing file that holds the input's bytes `held` at their offsets: another
// view of the input (a stacking or network file system shows it under other numbers and
// times) or a copy of it. On Linux a name that already leads to the input, or to a file that
// holds its bytes, is not opened for writing at all. It is opened once and emptied only once it is
// known not to be the input and nothing else can fail, so no name swapped in meanwhile can lead the
// truncation to the input and a refused file stays as it was. A file counts as made by this run
// only where its exclusive create made it; refused, it is removed while its name still leads to it,
// and no other file ever is. A name of the run's standard output (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) gives that very open file, as the shell opened it and not emptied again, so
// that after `>>` the text is appended; it is refused as any view of the input is.
FILE *open_output(FILE *input, const held_input &held, const path_char *path);

// Whether standard output is the input, or a view or copy of it: then nothing may be written
// there, not even the report (`pcmlist in.wav out.txt 1<>in.wav`).
bool standard_output_is_input(FILE *input);

// Whether the output's name is the run's standard output, a regular file (`/dev/stdout >
// out.txt`, `>> log`): the report would then land ahead of the table.
bool names_standard_output_file(const path_char *path);

// Whether two open streams write to one file (standard output redirected to the output, say).
bool same_file(FILE *one, FILE *other);

// The name as messages show it: on Linux the bytes given; on Windows Shift_JIS, each
// character that Shift_JIS lacks shown as '?' (never a look-alike).
const char *shown_name(const path_char *path);
