// Recipient header lines of a mail (To:, Cc:, Bcc:): aliases expanded, converted, folded.
#pragma once

#include <string>
#include <string_view>

namespace qavel {

// Folded lines do not pass this column.
inline constexpr int k_address_fold_column = 75;

// Expands one element of a recipient list: out receives the addresses it stands for (a
// comma-separated list), or the element's own text when it is no alias. False when the
// expansion failed.
using alias_expander = bool (*)(std::string& out, std::string_view bare_address,
                                std::string_view element);
// The mail alias subsystem installs its expansion here; unset, every element stands for
// itself.
void address_header_set_alias_expander(alias_expander expander);

// Appends the header line: the name, a blank and every address of the list after alias
// expansion, each as the user wrote it (display name included), joined by ", " and
// folded before column 75 with a tab. Each address goes through send_convert_hook.
// 0, or 1 when an expansion failed or an address is not plain ASCII after conversion (the
// address is still written).
int write_address_header(std::string& out, std::string_view name, std::string_view list);

}  // namespace qavel
