// Recipient header lines of a mail: aliases expanded, converted, folded.
#include "compose/address_header.h"

#include "app/settings.h"
#include "compose/edit_message.h"
#include "kanji/kanji.h"
#include "net/address_list.h"

namespace qavel {

namespace {

alias_expander g_expander = nullptr;

}  // namespace

void address_header_set_alias_expander(alias_expander expander) { g_expander = expander; }

int write_address_header(std::string& out, std::string_view name, std::string_view list) {
    int outcome = 0;
    std::string line(name);
    line += ' ';
    // Counts the bytes on the current output line, the name and blank included: "To:" starts it at
    // 4.
    int column = static_cast<int>(line.size());
    bool first = true;
    size_t pos = 0;
    while (!address_list_end(list, pos)) {
        address_element element;
        const size_t next = address_list_element(list, pos, element);
        // Starting from the element's own text lets it pass through the inner loop unchanged when
        // no expander is called.
        std::string expansion(element.text);
        if (g_expander && !element.address.empty() && !g_settings.mh_alias_mode &&
            !g_expander(expansion, element.address, element.text)) {
            outcome = 1;
            break;
        }
        size_t at = 0;
        while (!address_list_end(expansion, at)) {
            address_element one;
            const size_t after = address_list_element(expansion, at, one);
            // Empty elements add nothing and leave first alone, so they cause no stray comma.
            if (!one.text.empty()) {
                std::string converted;
                // The ASCII test looks at the converted text, so a display name passes once the
                // hook has encoded it.
                if (static_cast<int>(send_convert_hook(converted, one.text, edit_assumed_code())) <
                        0 ||
                    kanji_detect(converted) != kanji_code::ascii) {
                    outcome = 1;
                }
                const int length = static_cast<int>(converted.size());
                if (!first) {
                    if (column + length <= k_address_fold_column) {
                        line += ", ";
                        column += 2;
                    } else {
                        line += ",\n\t";
                        // The tab counts as eight columns, so a 30-byte address after it leaves
                        // column at 38. An address is never split, however long.
                        column = 8;
                    }
                }
                first = false;
                line += converted;
                column += length;
            }
            // A position that did not advance would repeat the same element forever.
            if (after <= at)
                break;
            at = after;
        }
        if (next <= pos)
            break;
        pos = next;
    }
    line += '\n';
    out += line;
    return outcome;
}

}  // namespace qavel
