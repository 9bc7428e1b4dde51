// Mail addresses as people see them: the name part, a family name, the user's own addresses.
#include "screen/address.h"

#include "app/app_state.h"
#include "app/settings.h"
#include "net/address_list.h"
#include "screen/message.h"

namespace qavel {

namespace {

// Pulls a display name out of a mail address, finds a family name for an address, and tells
// whether an address is the user's own. The parsing needs only its argument; the other two jobs
// also read g_app and g_settings. The family name comes through this pointer, which
// address_set_jnames_lookup fills in; while it is null, family_name hands the address back
// unchanged.
family_lookup_function g_jnames_lookup = nullptr;

constexpr std::string_view k_family_domain = "familyname";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool contains_ignoring_case(std::string_view text, std::string_view part) {
    if (part.empty()) {
        return true;
    }
    // Adding on the left keeps the unsigned arithmetic from wrapping below zero when part is
    // longer than text; the loop then does not run.
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < part.size() && lower(text[i + j]) == lower(part[j])) {
            ++j;
        }
        if (j == part.size()) {
            return true;
        }
    }
    return false;
}

// Calls the pointer without testing it, so family_name must rule out null first.
bool lookup(std::string_view key, std::string& out) {
    return g_jnames_lookup(k_family_domain, key, out);
}

}  // namespace

std::string address_comment_name(std::string_view address) {
    for (size_t i = 0; i < address.size(); ++i) {
        char c = address[i];
        if (c == '\0' || c == '\n' || c == ',') {
            return {};
        }
        // A quoted string is skipped whole, so a comma or bracket inside it does not end the scan:
        // "A, B (x)" <a@b> gives "A, B (x)" with its quotes.
        if (c == '"') {
            size_t close = address.find('"', i + 1);
            if (close == std::string_view::npos) {
                return {};
            }
            i = close;
        } else if (c == '(') {
            // Nested brackets stay in the name and only the one that brings depth to 0 is dropped:
            // a@b (x (y) z) gives x (y) z.
            std::string name;
            int depth = 1;
            for (size_t j = i + 1; j < address.size() && address[j] != '\0'; ++j) {
                char d = address[j];
                if (d == '(') {
                    ++depth;
                } else if (d == ')' && --depth == 0) {
                    return name;
                }
                name += d;
            }
            print_warning("Unexpected bracket found in mail address.");
            return name;
        } else if (c == '<') {
            // Blanks before the '<' are dropped; when the address starts with '<', end stays 0 and
            // the name is empty.
            size_t end = i;
            while (end > 0 && (address[end - 1] == ' ' || address[end - 1] == '\t')) {
                --end;
            }
            return std::string(address.substr(0, end));
        }
    }
    return {};
}

int family_name(std::string& out, std::string_view address) {
    out = std::string(address);
    if (g_jnames_lookup == nullptr || !g_settings.japanese_mode) {
        return 0;
    }
    std::string value;
    const std::string& domain = g_app.domain_name;
    bool found = lookup(address, value);
    if (!found) {
        size_t at = address.find('@');
        if (at == std::string_view::npos) {
            // The address as given has already failed here, so a bare user name is tried with the
            // own domain added.
            found = lookup(std::string(address) + "@" + domain, value);
        } else if (!domain.empty() && contains_ignoring_case(address.substr(at + 1), domain)) {
            found = lookup(std::string(address.substr(0, at + 1)) + domain, value) ||
                    lookup(address.substr(0, at), value);
        }
    }
    if (!found) {
        return 0;
    }
    out = value;
    return 1;
}

// Both comparisons are exact, including upper and lower case.
int is_my_address(std::string_view address) {
    if (address == g_app.user_name + "@" + g_app.domain_name) {
        return 1;
    }
    const std::string& list = g_settings.second_adrs;
    size_t pos = 0;
    while (pos < list.size() && list[pos] != '\0') {
        std::string own;
        size_t next = address_list_next(list, pos, own);
        if (own == address) {
            return 1;
        }
        // Without progress in the list the same entry would be read forever, so the loop ends.
        if (next <= pos) {
            break;
        }
        pos = next;
    }
    return 0;
}

// Passing null closes the look-up again.
void address_set_jnames_lookup(family_lookup_function lookup_function) {
    g_jnames_lookup = lookup_function;
}

}  // namespace qavel
