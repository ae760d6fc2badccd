// Scratch folders and the files in them.
#include "scratch.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// Makes a uniquely named folder, keeps its path in root for the other members to build on, and
// deletes the tree on destruction, where a failure is only printed. Reading and writing throw when
// a file cannot be opened, while the sparse-file and disk-room helpers report failure through
// their return value.
scratch_dir::scratch_dir() {
    // The test run's own folder (see suite_main.cpp), else the usual one.
    const char *base = std::getenv("PCMLIST_SCRATCH_ROOT");
    if (!base || !*base) base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pcmlist-test-XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

scratch_dir::~scratch_dir() {
    std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", root.c_str());
}

namespace {

void save_as_seed(const std::string &name, const bytes &content) {
    const char *seeds = std::getenv("PCMLIST_SAVE_INPUTS");
    const size_t largest_seed = 64 * 1024;
    if (!seeds || !*seeds || content.size() > largest_seed) return;
    // The length test comes first because size() - 4 would wrap round for a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".wav") != 0) return;
    uint64_t hash = 14695981039346656037u; // FNV-1a: the same file is kept once
    for (char c : content)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    char file[32];
    std::snprintf(file, sizeof file, "/%016llx.wav", static_cast<unsigned long long>(hash));
    std::ofstream(std::string(seeds) + file, std::ios::binary) << content;
}

} // namespace

void scratch_dir::write(const std::string &name, const bytes &content) const {
    std::ofstream file(path(name), std::ios::binary);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path(name));
    save_as_seed(name, content);
}

bytes read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(file), {});
}

bytes scratch_dir::read(const std::string &name) const {
    return read_file(path(name));
}

bool scratch_dir::exists(const std::string &name) const {
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path(name).c_str(), &info) == 0;
}

bool make_sparse(const std::string &path, uint64_t size,
                 const std::vector<std::pair<uint64_t, bytes>> &pieces) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // Setting the length first leaves the whole file a hole; a piece reaching past `size` would
    // still lengthen it.
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto &piece : pieces)
        ok = ok &&
             pwrite(fd, piece.second.data(), piece.second.size(),
                    static_cast<off_t>(piece.first)) == static_cast<ssize_t>(piece.second.size());
    // close stands first so that the descriptor is released even after a failed step.
    return close(fd) == 0 && ok;
}

uint64_t allocated_bytes(const std::string &path) {
    struct stat info;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks give 4096
    // bytes.
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_blocks) * 512 : 0;
}
