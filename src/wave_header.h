// The format values pcmlist takes from a RIFF WAVE file, and the reader that finds them and
// reports them on the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct wave_info {
    uint8_t channels;        // low byte of the channel-count field
    int32_t sample_rate;     // as the file holds it; printed signed
    uint8_t bits_per_sample; // low byte of the sample-width field
    uint64_t data_size;      // bytes the data chunk claims (0: no data chunk), or where its size
                             // field says size_not_given, the data size of a ds64 chunk
    uint32_t frame_size;     // bits_per_sample / 8, rounded down, times channels
};

// What a data chunk's 32-bit size field says where the size is not in it: the real one stands
// in a ds64 chunk, or the writer could not go back to fill it in (a recorder writing to a pipe).
constexpr uint32_t size_not_given = 0xffffffff;

// Bytes in one frame: whole bytes of a sample (a width of 12 bits counts as 1, below 8 as 0)
// times the channels.
constexpr uint32_t frame_size_of(uint32_t channels, uint32_t bits_per_sample) {
    return bits_per_sample / 8 * channels;
}

// Refuses a file that is not WAVE (message, exit status 1) or prints the three report lines,
// then leaves the input (read from here on through forward_input) at the first byte of
// sample data.
wave_info read_wave_header(FILE *input);
