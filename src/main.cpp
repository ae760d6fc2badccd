// pcmlist: turns the sample data of a RIFF WAVE file into a text table of hex byte values.
// The command line and the run sequence; every failure ends the run where it is found.
#include "file_names.h"
#include "sample_text.h"
#include "stream_io.h"
#include "wave_header.h"

#include <cstdio>

#ifndef PCMLIST_VERSION
#define PCMLIST_VERSION "unknown"
#endif

namespace {

// "pcmlist <version> - WAVEファイルのサンプルを16進テキストにします" CR LF
const char banner[] =
    "pcmlist " PCMLIST_VERSION " - WAVE"
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcc\x83\x54\x83\x93\x83\x76\x83\x8b"
    "\x82\xf0"
    "16"
    "\x90\x69\x83\x65\x83\x4c\x83\x58\x83\x67\x82\xc9\x82\xb5\x82\xdc\x82\xb7" CRLF;
const char usage[] = "pcmlist <wavefile> <outfile>" CRLF CRLF;
// "/* ファイル[%s]が開けないですぅ */" CR LF
const char input_open_failed[] = "/* "
                                 "\x83\x74\x83\x40\x83\x43\x83\x8b"
                                 "[%s]"
                                 "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3"
                                 " */" CRLF;
// "ファイル[%s]が開けないですぅ" CR LF
const char output_open_failed[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b"
    "[%s]"
    "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3" CRLF;

} // namespace

int PROGRAM_MAIN(int argc, path_char **argv) {
    set_binary_console();
    ignore_write_signals();
    // More than two names is most likely a glob that matched more than meant: taking the
    // second as the output would overwrite a file that was meant as input.
    if (argc != 3) {
        say("%s%s", banner, usage);
        flush_console();
        return argc < 3 ? 0 : 1;
    }
    const path_char *input_path = argv[1];
    const path_char *output_path = argv[2];

    const char *input_name = shown_name(input_path);
    const char *output_name = shown_name(output_path);

    FILE *input = open_input(input_path);
    if (!input) fail_run(input_open_failed, input_name);
    watch_input(input_name);
    wave_info info = read_wave_header(input);

    // Refused, too, where it is the input: emptying it would destroy what is being read.
    FILE *output = open_output(input, output_path);
    if (!output) fail_run(output_open_failed, output_name);
    watch_output(output, output_name);

    write_header_line(output, info);
    write_samples(output, info);

    std::fclose(input);
    close_output(output);
    flush_console();
    return 0;
}
