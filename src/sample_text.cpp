// Writes the output text: the header line, then the sample values, formatted a run of whole
// frames at a time straight from the input block into the room the output's writes keep for
// the text to come.
#include "sample_text.h"

#include "forward_input.h"
#include "line_kernels.h"
#include "output_file.h"
#include "progress_line.h"
#include "run_signals.h"
#include "signal_note.h"

#include <algorithm>

namespace {

// "/*周波数%ld　%dbit %dch*/" CR LF: a full-width space after the rate, an ASCII one after "bit".
const char header_line[] = "/*"
                           "\x8e\xfc\x94\x67\x90\x94"
                           "%ld"
                           "\x81\x40"
                           "%dbit %dch*/" CRLF;

// Room is left for the widest frame's stores past its end.
constexpr size_t text_room_past_end = 2 * value_text_room(2);
static_assert(text_room_least >= text_room_past_end + 2 * value_text_room(2), "a frame fits");
char *text_end;
line_kernel kernel;

// Each emitter's count of values on the current line that were followed by a comma.
unsigned mono8_count;
unsigned mono16_count;
unsigned stereo8_count;
unsigned stereo16_count;

// The frame dispatch table.
struct dispatch_row {
    unsigned channels;
    unsigned bits;
    void (*emit)(const unsigned char *, size_t);
};
constexpr dispatch_row dispatch_table[] = {
    {2, 8, emit_stereo8},
    {2, 16, emit_stereo16},
    {1, 8, emit_mono8},
    {1, 16, emit_mono16},
};

// ceil(data_size / frame_size) frames, or as many whole ones as the input holds after the
// cursor when its size is known and that is fewer (a frame the file cuts short is not written:
// none of it is real).
uint64_t frames_to_write(const wave_info &info, bool &known) {
    const uint64_t claimed =
        info.data_size / info.frame_size + (info.data_size % info.frame_size != 0);
    uint64_t size = 0;
    known = input_size(size);
    if (!known) return claimed;
    const uint64_t there = size > input_offset() ? (size - input_offset()) / info.frame_size : 0;
    return std::min(claimed, there);
}

} // namespace

void write_header_line(FILE *output, const wave_info &info) {
    put_format(output, header_line, static_cast<long>(info.sample_rate), info.bits_per_sample,
               info.channels);
}

void write_samples(FILE *output, const wave_info &info) {
    const dispatch_row *row = nullptr;
    for (const dispatch_row &candidate : dispatch_table)
        if (candidate.channels == info.channels && candidate.bits == info.bits_per_sample)
            row = &candidate;
    // No emitter: every layout but one or two channels of 8 or 16 bits ends here (frames of
    // 24- or 32-bit samples, of three channels or more, and frame sizes of 0).
    if (!row) return;

    kernel = best_line_kernel();
    const size_t frame_size = info.frame_size;
    const size_t frame_text = info.channels * value_text_room(info.bits_per_sample / 8);
    bool size_known = false;
    uint64_t frames_left = frames_to_write(info, size_known);
    if (size_known) {
        input_never_waits();
        reserve_output(value_text_length(frames_left * info.channels, info.bits_per_sample / 8));
    }
    catch_ending_signals();
    // Per cent only where it is true: from a pipe any size field may be a placeholder (sox
    // writes 0x7ffff000, a recorder 0xffffffff), so there the text written is counted.
    progress_begin(output, info.channels, info.bits_per_sample / 8u, frames_left, size_known);

    while (frames_left > 0) {
        // Ended by a signal: no more is read, and the text of every frame read is written below.
        // (Before a read that may wait or fail the text put so far is written or held where a
        // failure writes it: a run killed or failing there keeps everything that came in.)
        if (input_held() < frame_size && ending_signal()) break;
        const unsigned char *frames;
        const size_t whole = input_bytes(frame_size, &frames) / frame_size;
        if (whole == 0) break;
        size_t room;
        char *const start = text_room(room);
        const size_t fit = (room - text_room_past_end) / frame_text;
        const size_t count = static_cast<size_t>(std::min<uint64_t>({frames_left, whole, fit}));
        text_end = start;
        row->emit(frames, count);
        text_added(static_cast<size_t>(text_end - start));
        input_advance(count * frame_size);
        frames_left -= count;
        progress_at(frames_left);
    }
    progress_end();
    // The text held goes out while the signals are still caught: one that comes during those
    // writes ends the run as during any other.
    flush_output();
    if (ending_signal()) {
        settle_output();
        end_by_signal();
    }
    release_run_signals();
}

// The emitters: each writes `count` frames of its layout, values in file order.

// One byte a value.
void emit_mono8(const unsigned char *frames, size_t count) {
    text_end = byte_values(kernel, frames, count, mono8_count, text_end);
}

// Two bytes a value, low byte first as stored.
void emit_mono16(const unsigned char *frames, size_t count) {
    text_end = pair_values(kernel, frames, count, mono16_count, text_end);
}

// Left, then right, each a value of its own: the byte kernel on twice as many values.
void emit_stereo8(const unsigned char *frames, size_t count) {
    text_end = byte_values(kernel, frames, 2 * count, stereo8_count, text_end);
}

// Left, then right: the two-byte kernel on twice as many values.
void emit_stereo16(const unsigned char *frames, size_t count) {
    text_end = pair_values(kernel, frames, 2 * count, stereo16_count, text_end);
}
