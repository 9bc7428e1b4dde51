// Temporary files: their names and the table that lets the termination path remove them.
#include "app/temp_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "app/platform.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "screen/message.h"

namespace qavel {

namespace {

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

}  // namespace

std::string make_temp_name(std::string_view tag) {
    std::string name = g_settings.tmp_dir;
    if (name.empty() || name.back() != platform::k_separator)
        name += platform::k_separator;
    name += "qavel_";
    name += tag;
    name += '.';
    name += std::to_string(::getpid());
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
