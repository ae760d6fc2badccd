// The line kernels on their own: each against a plain reference and against each other, on
// random data of every length up to a few thousand values, from every place in a line.
#include "../src/line_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The text rule written the slow, obvious way: two digits a byte, "," after a value, CR LF
// after the one that is 17th on its line; `on_line` values already stand on the first line.
std::string reference(const std::vector<unsigned char> &in, size_t width, unsigned on_line) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t at = 0; at + width <= in.size(); at += width) {
        for (size_t i = 0; i < width; ++i) {
            text += digits[in[at + i] >> 4];
            text += digits[in[at + i] & 15];
        }
        text += on_line == 16 ? "\r\n" : ",";
        on_line = on_line == 16 ? 0 : on_line + 1;
    }
    return text;
}

using values_fn = char *(*)(line_kernel, const unsigned char *, size_t, unsigned &, char *);

std::vector<line_kernel> kernels() {
    std::vector<line_kernel> all{line_kernel::plain};
    if (best_line_kernel() != line_kernel::plain) all.push_back(best_line_kernel());
    return all;
}

// Every count of values from 0 to max_values, from every place in a line, on every kernel.
void check_kernels(values_fn format, size_t width) {
    const size_t max_values = 2100;
    std::mt19937 random(width * 7919);
    std::vector<unsigned char> in(max_values * width);
    for (unsigned char &byte : in)
        byte = static_cast<unsigned char>(random());
    const char unwritten = '\x7e';
    std::vector<char> out(max_values * (2 * width + 2) + 64);
    for (unsigned start = 0; start < 17; ++start) {
        const std::string want = reference(in, width, start);
        for (size_t count = 0; count <= max_values; ++count) {
            // The text of the first `count` values is where the whole reference text begins.
            const size_t length = count * (2 * width + 1) + (count + start) / 17;
            std::string text_of_plain;
            for (line_kernel kernel : kernels()) {
                std::fill(out.begin(), out.end(), unwritten);
                unsigned on_line = start;
                char *end = format(kernel, in.data(), count, on_line, out.data());
                ASSERT_EQ(size_t(end - out.data()), length)
                    << "kernel " << int(kernel) << ", start " << start << ", count " << count;
                ASSERT_EQ(std::memcmp(out.data(), want.data(), length), 0)
                    << "kernel " << int(kernel) << ", start " << start << ", count " << count;
                ASSERT_EQ(on_line, (start + count) % 17);
                // A store may reach one byte past the end, never two.
                ASSERT_EQ(out[length + 1], unwritten) << "start " << start << ", count " << count;
                if (kernel == line_kernel::plain)
                    text_of_plain.assign(out.data(), length);
                else
                    ASSERT_EQ(std::string(out.data(), length), text_of_plain);
            }
        }
    }
}

TEST(LineKernels, ByteValues) {
    check_kernels(byte_values, 1);
}

TEST(LineKernels, PairValues) {
    check_kernels(pair_values, 2);
}

// A build with the SSSE3 kernel runs it wherever the processor has SSSE3.
TEST(LineKernels, SSSE3ChosenWhereThereIsOne) {
#if PCMLIST_SIMD && (defined(__x86_64__) || defined(__i386__))
    EXPECT_EQ(best_line_kernel() == line_kernel::ssse3, bool(__builtin_cpu_supports("ssse3")));
#else
    EXPECT_EQ(best_line_kernel(), line_kernel::plain);
#endif
}

} // namespace
