// Test files: a scratch folder for each test, whole files read, sparse files made, and the
// room a file takes on disk.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Byte strings are std::string throughout: files, console text and expected output alike.
using bytes = std::string;

// A whole file's bytes; throws if it cannot be opened.
bytes read_file(const std::string &path);

// A fresh folder for one test, removed with everything in it afterwards.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    std::string path(const std::string &name) const { return root + "/" + name; }
    // With PCMLIST_SAVE_INPUTS set to a folder, each small .wav written is also kept there:
    // that is how the fuzzer's seeds cover every layout the tests know.
    void write(const std::string &name, const bytes &content) const;
    bytes read(const std::string &name) const;
    bool exists(const std::string &name) const;

    std::string root;
};

// A sparse file of `size` bytes: the given pieces at their offsets, zeros (holes) everywhere
// else, so that gigabytes of input take no room on disk. False if it cannot be made.
bool make_sparse(const std::string &path, uint64_t size,
                 const std::vector<std::pair<uint64_t, bytes>> &pieces);

// The room a file takes on disk (its allocated blocks), which reserved room counts in and its
// size does not; 0 if there is no such file.
uint64_t allocated_bytes(const std::string &path);

// Room on disk a file may take beyond its size with nothing reserved: its last block, and
// what a file system keeps for a file being written.
constexpr uint64_t allowed_slack = 64 * 1024;
