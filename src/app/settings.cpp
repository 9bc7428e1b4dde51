// User settings and the setup-file parser.
#include "app/settings.h"

#include "app/platform.h"

namespace qavel {

settings g_settings;

void settings_reset() {
    g_settings = settings{};
    g_settings.edit_command = platform::k_default_editor;
    g_settings.pager_command = platform::k_default_pager;
}

int setup_file_parse(const std::string&, std::FILE*) {
    return -1;
}

int setup_text_parse(std::string_view, std::FILE*) {
    return 0;
}

void settings_repoint_mime() {}

}  // namespace qavel
