// pcmlist: turns the sample data of a RIFF WAVE file into a text table of hex byte values.
// The command line and the run sequence; every failure ends the run where it is found, but a
// progress line that cannot be drawn, which waits for the output to be whole.
#include "console_out.h"
#include "console_text.h"
#include "file_names.h"
#include "forward_input.h"
#include "output_file.h"
#include "passing_line.h"
#include "run_end.h"
#include "sample_text.h"
#include "stream_io.h"
#include "wave_header.h"

#include <cstdio>

int PROGRAM_MAIN(int argc, path_char **argv) {
    set_binary_console();
    console_open();
    ignore_write_signals();
    // More than two names is most likely a glob that matched more than meant: taking the
    // second as the output would overwrite a file that was meant as input.
    if (argc != 3) {
        show_usage();
        return argc < 3 ? 0 : 1;
    }
    const path_char *input_path = argv[1];
    const path_char *output_path = argv[2];

    const char *input_name = console_name(input_path);
    const char *output_name = console_name(output_path);

    FILE *input = open_input(input_path);
    if (!input) fail_run(input_open_failed, input_name);
    // Standard output that is the input (`1<>in.wav`) would take the report over its header:
    // refused before a byte is written there, with nowhere left to say so.
    if (standard_output_is_input(input)) return 1;
    // The table alone in a file that standard output and the output's name both lead to.
    if (names_standard_output_file(output_path)) leave_out_report();
    watch_input(input_name);
    wave_info info = read_wave_header(input);

    // Refused, too, where it is the input or a copy of it: emptying it would destroy what is
    // being read. What the header reader has read tells a copy.
    held_input held{};
    held.count = input_block(&held.offset, &held.bytes);
    FILE *output = open_output(input, held, output_path);
    if (!output) fail_run(output_open_failed, output_name);
    watch_output(output, output_name);

    write_header_line(output, info);
    write_samples(output, info);

    std::fclose(input);
    close_output(output);
    return console_passing_failed() ? 1 : 0;
}
