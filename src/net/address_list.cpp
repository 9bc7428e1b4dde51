// Address lists of header values ("To:", "Cc:", "From:"): one element at a time.
#include "net/address_list.h"

#include "net/net_links.h"

namespace qavel {

namespace {

constexpr char k_escape = 0x1b;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_address(char c) {
    return c == '\0' || c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
           c == '>' || c == '(' || c == ';' || c == k_escape;
}

bool is_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The scan of one element over JIS text: an escape sequence runs to its final byte (0x30 to
// 0x7E); "ESC $" sequences switch to two-byte text, whose bytes stand for characters, not
// for quotes, brackets or commas.
class element_scan {
  public:
    explicit element_scan(std::string_view list) : list_(list) {}

    // Steps over the byte at i if it is part of JIS text; true when it did.
    bool skip_jis(size_t& i) {
        if (list_[i] == k_escape) {
            bool two_byte = i + 1 < list_.size() && list_[i + 1] == '$';
            ++i;
            while (i < list_.size() && !(list_[i] >= 0x30 && list_[i] <= 0x7e))
                ++i;
            if (i < list_.size())
                ++i;
            two_byte_ = two_byte;
            return true;
        }
        if (two_byte_ && static_cast<unsigned char>(list_[i]) > 0x20 &&
            static_cast<unsigned char>(list_[i]) < 0x7f) {
            ++i;
            return true;
        }
        two_byte_ = false;  // a control byte ends broken two-byte text
        return false;
    }

  private:
    std::string_view list_;
    bool two_byte_ = false;
};

}  // namespace

size_t address_list_element(std::string_view list, size_t pos, address_element& element) {
    element = address_element{};
    while (pos < list.size() && is_blank(list[pos]))
        ++pos;
    const size_t start = pos;
    size_t angle = std::string_view::npos;
    // A group, "Friends: a@x, b@y;": its name ends at the first colon outside quotes,
    // comments and brackets, before any "@" (a domain literal may hold colons), and its ";"
    // ends its last member. The name and the ";" stay in the element's text.
    size_t member = std::string_view::npos;
    bool at_seen = false;
    element_scan scan(list);
    size_t i = start;
    while (i < list.size()) {
        if (scan.skip_jis(i))
            continue;
        char c = list[i];
        if (c == '\n' && member != std::string_view::npos &&
            list.find_first_not_of(" \t", member) == i) {
            // The name alone on its line: the members follow on the next.
            member = ++i;
            continue;
        }
        if (c == '\0' || c == '\n' || c == ',')
            break;
        if (c == ';') {
            ++i;
            break;
        }
        if (c == ':' && !at_seen && member == std::string_view::npos &&
            angle == std::string_view::npos) {
            member = ++i;
            continue;
        }
        if (c == '@')
            at_seen = true;
        if (c == '"') {
            size_t close = list.find('"', i + 1);
            if (close == std::string_view::npos) {
                net_warning("Unmatched quote found in mail address.");
                i = list.size();
                break;
            }
            i = close + 1;
            continue;
        }
        if (c == '(') {
            int depth = 0;
            size_t j = i;
            for (; j < list.size(); ++j) {
                if (scan.skip_jis(j)) {
                    --j;
                    continue;
                }
                if (list[j] == '(') {
                    ++depth;
                } else if (list[j] == ')' && --depth == 0) {
                    break;
                }
            }
            if (j >= list.size()) {
                net_warning("Unexpected bracket found in mail address.");
                i = list.size();
                break;
            }
            i = j + 1;
            continue;
        }
        if (c == '<') {
            angle = i + 1;
            while (angle < list.size() && is_blank(list[angle]))
                ++angle;
            size_t close = list.find('>', i);
            i = close == std::string_view::npos ? list.size() : close + 1;
            continue;
        }
        ++i;
    }
    const size_t end = i;

    size_t text_end = end;
    while (text_end > start && is_separator(list[text_end - 1]))
        --text_end;
    element.text = list.substr(start, text_end - start);

    size_t from = angle != std::string_view::npos ? angle : start;
    if (angle == std::string_view::npos && member != std::string_view::npos) {
        from = member;
        while (from < list.size() && is_blank(list[from]))
            ++from;
    }
    size_t stop = from;
    while (stop < list.size() && !ends_address(list[stop]))
        ++stop;
    std::string_view bare = list.substr(from, stop - from);
    element.too_long = bare.size() > k_bare_address_max;
    element.address.assign(bare.substr(0, k_bare_address_max));

    size_t next = end;
    while (next < list.size() && is_separator(list[next]))
        ++next;
    return next;
}

size_t address_list_next(std::string_view list, size_t pos, std::string& address) {
    address_element element;
    size_t next = address_list_element(list, pos, element);
    address = std::move(element.address);
    return next;
}

std::string first_bare_address(std::string_view list) {
    std::string address;
    address_list_next(list, 0, address);
    return address;
}

}  // namespace qavel
