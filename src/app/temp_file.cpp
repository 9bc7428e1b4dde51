// Temporary files: their names and the table that lets the termination path remove them.
#include "app/temp_file.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/platform.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "screen/message.h"

namespace qavel {

namespace {

constexpr size_t k_temp_random_length = 8;
constexpr int k_temp_name_attempts = 16;

// Plain buffers, so that the last-resort clean-up in a signal context can read them. A slot
// is filled behind its first byte and published by writing the first byte last.
char g_slots[k_temp_file_slots][k_temp_path_max + 1];

int find_slot(const std::string& path) {
    for (int i = 0; i < k_temp_file_slots; ++i) {
        if (g_slots[i][0] != '\0' && path == g_slots[i])
            return i;
    }
    return -1;
}

void clear_slot(int i) {
    g_slots[i][0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool record(const std::string& path) {
    for (auto& slot : g_slots) {
        if (slot[0] != '\0')
            continue;
        std::memcpy(slot + 1, path.data() + 1, path.size() - 1);
        slot[path.size()] = '\0';
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot[0] = path[0];
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return true;
    }
    return false;
}

// The unpredictable part of a name: letters and digits from the kernel's random source
// (about 48 bits), as mkstemp would choose them.
std::string random_part() {
    static constexpr char k_letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[k_temp_random_length];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < sizeof bytes) {
        // No random source: the clock and a counter still keep the name from being guessed
        // by the process number alone.
        static unsigned long counter = 0;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                                 (++counter * 0x9e3779b97f4a7c15ULL);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string part;
    for (unsigned char b : bytes)
        part += k_letters[b % (sizeof k_letters - 1)];
    return part;
}

}  // namespace

std::string make_temp_name(std::string_view tag) {
    std::string stem = g_settings.tmp_dir;
    if (stem.empty() || stem.back() != platform::k_separator)
        stem += platform::k_separator;
    stem += "qavel_";
    stem += tag;
    stem += '.';
    stem += std::to_string(::getpid());
    stem += '.';
    std::string name;
    for (int attempt = 0; attempt < k_temp_name_attempts; ++attempt) {
        name = stem + random_part();
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT)
            break;
    }
    return name;
}

file_ptr temp_file_create(const std::string& path, const char* mode) {
    // A name the table cannot hold could not be removed when the program is killed.
    if (path.empty() || path.size() > k_temp_path_max) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // Appending to a temporary file this run already holds goes on with it; every other
    // create starts from an exclusively created file.
    bool held = find_slot(path) >= 0;
    file_ptr file =
        (held && mode[0] == 'a') ? private_file_append(path) : private_file_create(path, mode);
    if (!file)
        return nullptr;
    if (!held && !record(path)) {
        print_error("Program error.too many open files \"%s\".", path.c_str());
    }
    return file;
}

bool temp_file_record(const std::string& path) {
    if (path.empty() || path.size() > k_temp_path_max)
        return false;
    return find_slot(path) >= 0 || record(path);
}

int temp_file_forget(const std::string& path) {
    int i = find_slot(path);
    if (i < 0) {
        print_error("Program error.unexpected close file \"%s\".", path.c_str());
        return 1;
    }
    clear_slot(i);
    return 0;
}

void temp_file_remove(const std::string& path) {
    int i = find_slot(path);
    if (i < 0) {
        print_error("Program error.unexpected unlink file \"%s\".", path.c_str());
    } else {
        clear_slot(i);
    }
    ::unlink(path.c_str());
}

bool temp_file_recorded(const std::string& path) { return find_slot(path) >= 0; }

void temp_file_table_reset() {
    for (int i = 0; i < k_temp_file_slots; ++i)
        clear_slot(i);
}

void temp_file_remove_all() {
    for (int i = 0; i < k_temp_file_slots; ++i) {
        if (g_slots[i][0] == '\0')
            continue;
        ::unlink(g_slots[i]);
        clear_slot(i);
    }
}

}  // namespace qavel
