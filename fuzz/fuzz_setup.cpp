// Fuzz target: the setup-file parser over arbitrary text, with its value bounds checked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "app/app_state.h"
#include "app/settings.h"

namespace {

std::FILE* null_stream() {
    // Opened on the first call and kept for the life of the process, so that repeated inputs share
    // one handle instead of using up descriptors.
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qavel;
    // The settings are global and outlive a call; without the reset, values from one input would
    // leak into the checks of the next.
    settings_reset();
    g_app.home_dir = "/home/fuzz";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    int status = setup_text_parse(text, null_stream());
    check(status == 0 || status == 1);
    // Every stored value stays within what its readers were promised.
    for (const setting_row& row : settings_table()) {
        // Each pointer to member is null when the row has no setting of that kind. The limit is
        // inclusive: a byte count here, the largest value for numbers.
        if (row.text)
            check((g_settings.*row.text).size() <= row.limit);
        if (row.number)
            check(g_settings.*row.number >= 0 &&
                  g_settings.*row.number <= static_cast<int>(row.limit));
        if (row.code)
            check((static_cast<int>(g_settings.*row.code) >= 0 &&
                   static_cast<int>(g_settings.*row.code) <= 3) ||
                  g_settings.*row.code == kanji_code::utf8);
    }
    check(g_settings.article_format <= 2);
    return 0;
}
