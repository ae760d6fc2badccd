// What the tool's runs must give: the Shift_JIS texts of its console and its output file.
#pragma once

#include "scratch.h"

#include <cstddef>
#include <string>

// Shift_JIS texts of the console and the output file, as bytes.
extern const bytes sjis_file;         // ファイル
extern const bytes sjis_cannot_open;  // が開けないですぅ
extern const bytes sjis_cannot_write; // に書き込めないですぅ
extern const bytes sjis_cannot_read;  // が読めないですぅ
extern const bytes sjis_not_wave;     // WAVEフォーマットじゃないですぅ
extern const bytes sjis_channels;     // チャンネル数
extern const bytes sjis_sample_rate;  // サンプリング周波数
extern const bytes sjis_bits;         // ビット数
extern const bytes sjis_frequency;    // 周波数
extern const bytes sjis_wide_space;   // the full-width space

// The messages that name a file, for the path as shown.
bytes input_open_failed(const std::string &path);
bytes output_open_failed(const std::string &path);
bytes write_failed(const std::string &path);
bytes read_failed(const std::string &path);

// The three report lines.
bytes report(int channels, long rate, int bits);
// The header line of the output file.
bytes header_line(long rate, int bits, int channels);
// Values of `group` bytes each (1 for 8-bit samples, 2 for 16-bit), 17 to a line.
bytes values(const bytes &samples, size_t group);
