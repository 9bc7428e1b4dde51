// Stand-ins for interfaces of other subsystems that do not exist yet; each names its owner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavel::placeholder {

inline constexpr size_t k_bare_address_max = 63;

// Stands in for address_list_next (net, mail sending): the bare address of the element of
// an address list that starts at pos, and the position of the next element.
inline size_t address_list_next(std::string_view list, size_t pos, std::string& address) {
    while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t')) {
        ++pos;
    }
    size_t start = pos;
    size_t angle = std::string_view::npos;
    int depth = 0;
    bool quoted = false;
    size_t i = pos;
    for (; i < list.size(); ++i) {
        char c = list[i];
        if (quoted) {
            quoted = c != '"';
            continue;
        }
        if (depth > 0) {
            depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
            continue;
        }
        if (c == '\0' || c == '\n' || c == ',') {
            break;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == '<' && angle == std::string_view::npos) {
            angle = i + 1;
            while (angle < list.size() && (list[angle] == ' ' || list[angle] == '\t')) {
                ++angle;
            }
            size_t close = list.find('>', i);
            i = close == std::string_view::npos ? list.size() - 1 : close;
        }
    }
    size_t from = angle != std::string_view::npos ? angle : start;
    address.clear();
    for (size_t j = from; j < list.size() && address.size() < k_bare_address_max; ++j) {
        char c = list[j];
        if (c == '\0' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '>' || c == '(') {
            break;
        }
        address += c;
    }
    while (i < list.size() &&
           (list[i] == ',' || list[i] == ' ' || list[i] == '\t' || list[i] == '\n')) {
        ++i;
    }
    return i;
}

inline std::string first_bare_address(std::string_view list) {
    std::string address;
    address_list_next(list, 0, address);
    return address;
}

}  // namespace qavel::placeholder
