// Mail aliases: the short names of the user's ".mailrc" expanded into their addresses.
#include "compose/mail_alias.h"

#include <cstdio>

#include "app/app_state.h"
#include "app/platform.h"
#include "net/address_list.h"

namespace qavel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_item_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The file's lines as the reader gets them: cut at each newline, and a line longer than
// k_alias_line_max read as several. The CR of a CR LF line end (a file from another system)
// is no part of the line: it would end up in the last address, and so in the header.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (end < text.size() && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (line.size() > k_alias_line_max) {
            lines.push_back(line.substr(0, k_alias_line_max));
            line.remove_prefix(k_alias_line_max);
        }
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// The items of one line's part of a value, appended to items. True when a backslash
// continues the value on the next line.
bool gather_items(std::string_view part, std::vector<std::string>& items) {
    size_t i = 0;
    while (i < part.size()) {
        const char c = part[i];
        if (is_item_separator(c)) {
            ++i;
        } else if (c == '\\') {
            return true;
        } else if (c == '"' || c == '\'') {
            size_t close = part.find(c, i + 1);
            if (close == std::string_view::npos)
                close = part.size();
            if (close > i + 1)
                items.emplace_back(part.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const size_t start = i;
            while (i < part.size() && !is_item_separator(part[i]) && part[i] != '\\')
                ++i;
            items.emplace_back(part.substr(start, i - start));
        }
    }
    return false;
}

// The keyword ("alias" or "group", either case) and the name of a definition line; the value
// starts at value_at. False for every other line.
bool definition_head(std::string_view line, std::string_view& name, size_t& value_at) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    const std::string_view keyword = line.substr(i, 5);
    if (!equal_ignoring_case(keyword, "alias") && !equal_ignoring_case(keyword, "group"))
        return false;
    i += 5;
    if (i >= line.size() || !is_blank(line[i]))
        return false;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i]))
        ++i;
    // The name must be followed by a blank or a tab: a name alone defines nothing.
    if (i == start || i >= line.size())
        return false;
    name = line.substr(start, i - start);
    value_at = i;
    return true;
}

// An item is written into the header as one address. A display name with a comma in it
// (a quoted "Yamada, Taro <taro@example.jp>" item) would be read back as two addresses, so
// that name is put in quotes.
std::string as_one_address(const std::string& item) {
    address_element element;
    const size_t next = address_list_element(item, 0, element);
    const size_t angle = item.find('<');
    if (address_list_end(item, next) || angle == std::string::npos)
        return item;
    std::string_view phrase = std::string_view(item).substr(0, angle);
    while (!phrase.empty() && is_blank(phrase.back()))
        phrase.remove_suffix(1);
    std::string quoted = "\"";
    for (char c : phrase) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += "\" ";
    quoted += item.substr(angle);
    return quoted;
}

const alias_definition* find_alias(const std::vector<alias_definition>& aliases,
                                   std::string_view name) {
    for (const alias_definition& a : aliases) {
        if (equal_ignoring_case(a.name, name))
            return &a;
    }
    return nullptr;
}

bool expand(const std::vector<alias_definition>& aliases, std::string& out,
            std::string_view bare, std::string_view element, int depth) {
    if (depth >= k_alias_depth_max || out.size() >= k_alias_output_max)
        return false;
    const alias_definition* alias = bare.empty() ? nullptr : find_alias(aliases, bare);
    if (alias == nullptr) {
        out += element;
        return out.size() <= k_alias_output_max;
    }
    bool first = true;
    for (const std::string& item : alias->items) {
        const std::string text = as_one_address(item);
        address_element one;
        (void)address_list_element(text, 0, one);
        if (one.text.empty())
            continue;
        if (!first) {
            out += ", ";
        }
        first = false;
        if (!expand(aliases, out, one.address, text, depth + 1))
            return false;
    }
    return out.size() <= k_alias_output_max;
}

}  // namespace

std::vector<alias_definition> alias_parse(std::string_view text) {
    std::vector<alias_definition> aliases;
    const std::vector<std::string_view> lines = split_lines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string_view name;
        size_t value_at = 0;
        if (!definition_head(lines[n], name, value_at))
            continue;
        alias_definition alias;
        alias.name = std::string(name);
        bool more = gather_items(lines[n].substr(value_at), alias.items);
        while (more && n + 1 < lines.size())
            more = gather_items(lines[++n], alias.items);
        aliases.push_back(std::move(alias));
    }
    return aliases;
}

std::vector<alias_definition> alias_file_load(const std::string& path) {
    file_ptr file(std::fopen(path.c_str(), "r"));
    if (!file)
        return {};
    std::string text;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        text.append(buffer, n);
    return alias_parse(text);
}

bool alias_expand(const std::vector<alias_definition>& aliases, std::string& out,
                  std::string_view bare_address, std::string_view element) {
    out.clear();
    return expand(aliases, out, bare_address, element, 0);
}

bool mail_alias_expand(std::string& out, std::string_view bare_address,
                       std::string_view element) {
    std::string path = g_app.home_dir;
    path += platform::k_separator;
    path += ".mailrc";
    return alias_expand(alias_file_load(path), out, bare_address, element);
}

}  // namespace qavel
