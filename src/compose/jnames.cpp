// The jnames data base: display texts for group names, folder names and mail addresses.
#include "compose/jnames.h"

#include <sys/stat.h>

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "app/platform.h"
#include "app/settings.h"
#include "kanji/kanji.h"
#include "screen/address.h"
#include "screen/message.h"

namespace qavel {

namespace {

struct jnames_domain {
    std::string name;
    // emplace keeps the first value of a key written twice, which is the one looked up.
    std::unordered_map<std::string, std::string> entries;
};

struct jnames_state {
    bool open = false;
    bool failed_on_file = false;
    std::vector<jnames_domain> domains;
};
jnames_state g_jnames;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lower(text[i]) != lower(word[i]))
            return false;
    }
    return true;
}

jnames_domain* find_domain(std::string_view name) {
    for (jnames_domain& d : g_jnames.domains) {
        if (d.name == name)
            return &d;
    }
    return nullptr;
}

// A token: a quoted text (up to its closing quote or a control character other than tab),
// or a run of bytes above 0x20 that stops at '.'.
std::string_view take_token(std::string_view line, size_t& i) {
    if (i >= line.size())
        return {};
    const char c = line[i];
    if (c == '"' || c == '\'') {
        const size_t start = ++i;
        while (i < line.size() && line[i] != c &&
               !(static_cast<unsigned char>(line[i]) < 0x20 && line[i] != '\t'))
            ++i;
        std::string_view token = line.substr(start, i - start);
        if (i < line.size() && line[i] == c)
            ++i;
        return token;
    }
    const size_t start = i;
    while (i < line.size() && static_cast<unsigned char>(line[i]) > 0x20 && line[i] != '.')
        ++i;
    return line.substr(start, i - start);
}

std::string include_path(std::string_view name, const std::string& origin_dir) {
    if (!name.empty() && name[0] == platform::k_separator)
        return std::string(name);
    if (name.size() >= 2 && name[0] == '~' && name[1] == platform::k_separator)
        return g_app.home_dir + std::string(name.substr(1));
    if (origin_dir.empty())
        return std::string(name);
    return origin_dir + platform::k_separator + std::string(name);
}

std::string directory_of(const std::string& path) {
    const size_t last = path.rfind(platform::k_separator);
    if (last == std::string::npos)
        return {};
    return last == 0 ? std::string(1, platform::k_separator) : path.substr(0, last);
}

int load_file(const std::string& path, int depth);

class loader {
  public:
    loader(const std::string& origin_dir, int depth) : origin_dir_(origin_dir), depth_(depth) {}

    // One line, already in EUC. -1 ends the load.
    int line(std::string_view text);

  private:
    int include(std::string_view rest);

    const std::string& origin_dir_;
    int depth_;
    std::string domain_;
};

int loader::include(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && is_blank(rest[i]))
        ++i;
    if (i >= rest.size() || rest[i] != '"')
        return 0;
    const size_t close = rest.find('"', i + 1);
    if (close == std::string_view::npos)
        return 0;
    const std::string path = include_path(rest.substr(i + 1, close - i - 1), origin_dir_);
    if (depth_ + 1 >= k_jnames_include_max) {
        // A file that includes itself would otherwise never end.
        print_error("Too deeply nested jnames include \"%s\".", path.c_str());
        return -1;
    }
    // An included file that is not there or cannot be read is skipped, as the top files are;
    // an error inside it ends this load too.
    return load_file(path, depth_ + 1) == -1 ? -1 : 0;
}

int loader::line(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    if (i >= text.size())
        return 0;
    if (text[i] == '#') {
        std::string_view rest = text.substr(i + 1);
        if (starts_with_ignoring_case(rest, "include"))
            return include(rest.substr(7));
        return 0;
    }
    std::string_view key = take_token(text, i);
    if (i < text.size() && text[i] == '.') {
        domain_ = std::string(key);
        ++i;
        key = take_token(text, i);
    }
    while (i < text.size() && is_blank(text[i]))
        ++i;
    const std::string_view value = take_token(text, i);
    if (domain_.empty() || key.empty() || value.empty())
        return 0;
    jnames_domain* domain = find_domain(domain_);
    if (domain == nullptr) {
        if (domain_.size() >= k_jnames_domain_max) {
            print_error("Too long jnames domain name.");
            return -1;
        }
        g_jnames.domains.push_back(jnames_domain{domain_, {}});
        domain = &g_jnames.domains.back();
    }
    domain->entries.emplace(std::string(key), std::string(value));
    return 0;
}

// Each piece of a line (at most k_jnames_line_max bytes) converted to EUC from default_code.
int load_lines(std::string_view text, loader& load) {
    size_t pos = 0;
    std::string euc;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view whole = text.substr(pos, end - pos);
        do {
            const std::string_view piece = whole.substr(0, k_jnames_line_max);
            whole.remove_prefix(piece.size());
            kanji_to_euc(euc, piece, g_settings.default_code);
            if (load.line(euc) < 0)
                return -1;
        } while (!whole.empty());
        pos = end + 1;
    }
    return 0;
}

// 0 loaded, -1 an error in the file, -2 not there, -3 there but unreadable.
int load_file(const std::string& path, int depth) {
    file_ptr file(std::fopen(path.c_str(), "r"));
    if (!file) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? -3 : -2;
    }
    std::string text;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, n);
    if (std::ferror(file.get()))
        return -3;
    const std::string origin = directory_of(path);
    loader load(origin, depth);
    return load_lines(text, load);
}

bool family_lookup(std::string_view domain, std::string_view key, std::string& value) {
    const std::string* found = jnames_lookup(domain, key);
    if (found == nullptr)
        return false;
    value = *found;
    return true;
}

}  // namespace

int jnames_open(const std::string& env_file, const std::string& setting_file) {
    if (g_jnames.open) {
        print_error("JNAMES data base already used.");
        return -1;
    }
    g_jnames = jnames_state{};
    bool loaded = false;
    for (const std::string* path : {&env_file, &setting_file}) {
        if (path->empty())
            continue;
        const int r = load_file(*path, 0);
        if (r == 0)
            loaded = true;
        else if (r != -2)
            g_jnames.failed_on_file = true;
    }
    if (!loaded) {
        g_jnames.domains.clear();
        return -1;
    }
    g_jnames.open = true;
    address_set_jnames_lookup(family_lookup);
    return 0;
}

bool jnames_open_failed_on_a_file() { return !g_jnames.open && g_jnames.failed_on_file; }

int jnames_close() {
    g_jnames = jnames_state{};
    address_set_jnames_lookup(nullptr);
    return 0;
}

bool jnames_is_open() { return g_jnames.open; }

int jnames_load_text(std::string_view text, const std::string& origin_dir) {
    g_jnames.open = true;
    address_set_jnames_lookup(family_lookup);
    loader load(origin_dir, 0);
    return load_lines(text, load);
}

const std::string* jnames_lookup(std::string_view domain, std::string_view key) {
    if (!g_jnames.open)
        return nullptr;
    jnames_domain* d = find_domain(domain);
    if (d == nullptr)
        return nullptr;
    auto found = d->entries.find(std::string(key));
    return found == d->entries.end() ? nullptr : &found->second;
}

std::string jnames_translation(std::string_view domain, std::string_view name) {
    if (!g_settings.japanese_mode)
        return {};
    const std::string* value = jnames_lookup(domain, name);
    return value ? *value : std::string();
}

void jnames_display_name(std::string_view domain, std::string& name, int width) {
    std::string shown = jnames_translation(domain, name);
    // A folder's own name is a file name: of any code, and it may hold any byte but '/'. It
    // is shown in EUC with its control bytes made visible, and cut by the columns it takes
    // then (a stray 8-bit byte takes four as its hex form, a control byte two).
    if (shown.empty())
        kanji_to_euc(shown, name, kanji_code::euc);
    euc_copy_visible_columns(name, shown, width);
}

}  // namespace qavel
