// The expected texts, byte for byte.
#include "expected_text.h"

// Fixed Shift_JIS byte pieces are joined with paths and decimal numbers into whole messages, and
// sample bytes are turned into hex text, so tests can compare a run's output exactly. The pieces
// are escaped because the source's own encoding must not alter them.
const bytes sjis_file = "\x83\x74\x83\x40\x83\x43\x83\x8b";
const bytes sjis_cannot_open = "\x82\xaa\x8a\x4a\x82\xaf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_cannot_write =
    "\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_cannot_read = "\x82\xaa\x93\xc7\x82\xdf\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
// Compared as the whole console text, so it carries no path and no CR LF.
const bytes sjis_not_wave = "\x57\x41\x56\x45\x83\x74\x83\x48\x81\x5b\x83\x7d\x83\x62\x83\x67"
                            "\x82\xb6\x82\xe1\x82\xc8\x82\xa2\x82\xc5\x82\xb7\x82\xa3";
const bytes sjis_channels = "\x83\x60\x83\x83\x83\x93\x83\x6c\x83\x8b\x90\x94";
const bytes sjis_sample_rate =
    "\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f\x8e\xfc\x94\x67\x90\x94";
const bytes sjis_bits = "\x83\x72\x83\x62\x83\x67\x90\x94";
const bytes sjis_frequency = "\x8e\xfc\x94\x67\x90\x94";
const bytes sjis_wide_space = "\x81\x40";

// Unlike the other path messages, this one sits inside comment marks.
bytes input_open_failed(const std::string &path) {
    return "/* " + sjis_file + "[" + path + "]" + sjis_cannot_open + " */\r\n";
}
bytes output_open_failed(const std::string &path) {
    return sjis_file + "[" + path + "]" + sjis_cannot_open + "\r\n";
}
bytes write_failed(const std::string &path) {
    return sjis_file + "[" + path + "]" + sjis_cannot_write + "\r\n";
}
bytes read_failed(const std::string &path) {
    return sjis_file + "[" + path + "]" + sjis_cannot_read + "\r\n";
}

bytes report(int channels, long rate, int bits) {
    return sjis_channels + std::to_string(channels) + "\r\n" + sjis_sample_rate +
           std::to_string(rate) + "\r\n" + sjis_bits + std::to_string(bits) + "\r\n";
}

// Takes rate, bits, channels, while report takes channels first; swapped integers would still
// compile.
bytes header_line(long rate, int bits, int channels) {
    return "/*" + sjis_frequency + std::to_string(rate) + sjis_wide_space + std::to_string(bits) +
           "bit " + std::to_string(channels) + "ch*/\r\n";
}

// Bytes keep their file order, so 34 12 with group 2 gives "3412,". The last value keeps its
// separator too. A group of 0 would never end the loop.
bytes values(const bytes &samples, size_t group) {
    static const char digits[] = "0123456789abcdef";
    bytes text;
    size_t on_line = 0;
    // A trailing partial group is dropped: 5 bytes in twos give two values.
    for (size_t at = 0; at + group <= samples.size(); at += group) {
        for (size_t i = 0; i < group; ++i) {
            // Unsigned, so bytes from 0x80 up cannot give a negative index.
            unsigned char byte = static_cast<unsigned char>(samples[at + i]);
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        if (++on_line == 17) {
            text += "\r\n";
            on_line = 0;
        } else {
            text += ",";
        }
    }
    return text;
}
