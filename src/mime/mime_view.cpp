// Bodies of types other than text: shown by the viewer program set for their type, or saved
// decoded into a file of the user's choosing.
#include "mime/mime_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/command.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_output.h"
#include "folder/folder_file.h"
#include "kanji/kanji.h"
#include "mime/display_convert.h"
#include "mime/mime_header.h"
#include "mime/mime_part.h"
#include "net/header_extract.h"
#include "screen/confirm.h"
#include "screen/line_editor.h"
#include "screen/message.h"
#include "screen/title.h"

namespace qavel {

namespace {

struct viewer_row {
    int type;
    int subtype;
    std::string settings::*command;
};
// clang-format off
constexpr std::array<viewer_row, 5> k_viewers = {{
    {k_mime_type_application, k_mime_subtype_postscript, &settings::ps_command},
    {k_mime_type_audio,       k_mime_subtype_basic,      &settings::audio_command},
    {k_mime_type_image,       k_mime_subtype_jpeg,       &settings::jpeg_command},
    {k_mime_type_image,       k_mime_subtype_gif,        &settings::gif_command},
    {k_mime_type_video,       k_mime_subtype_mpeg,       &settings::mpeg_command},
}};
// clang-format on

// The end of a name cut to at most room bytes, starting at a character: the extension that
// viewers and file managers go by stands there.
std::string name_end(const std::string& name, size_t room) {
    size_t start = 0;
    while (start < name.size() && name.size() - start > room) {
        const unsigned char c = static_cast<unsigned char>(name[start]);
        start += c == 0x8f ? 3 : c >= 0x80 ? 2 : 1;
    }
    return name.substr(std::min(start, name.size()));
}

// A temporary path ends with the file name.
std::string viewer_path(const std::string& name) {
    std::string path = make_temp_name("DM");
    if (name.empty()) {
        return path;
    }
    const size_t room = k_temp_path_max - path.size() - 1;
    path += '.';
    path += name_end(name, room);
    return path;
}

bool copy_decoded(std::FILE* body, int encoding, std::FILE* out) {
    while (mime_copy_decoded_line(encoding, body, out) == 0) {
    }
    return !std::ferror(out) && std::fflush(out) == 0;
}

void report_failure(const std::string& path) {
    show_message_bilingual("ファイル\"%s\"のセーブに失敗しました。", "Can't save file \"%s\".",
                           path.c_str());
    serious_pause();
}

// The decoded body into a new private file at path, or replacing what is there (written
// beside it and renamed into place, the old file kept with "~"). 0, or 1 after the message.
int write_body(std::FILE* body, int encoding, const std::string& path, bool replace) {
    bool ok = false;
    if (replace) {
        struct stat old {};
        folder_replacement replacement;
        ok = ::lstat(path.c_str(), &old) == 0 &&
             replacement.begin(path, S_ISREG(old.st_mode) ? old.st_mode & 0777 : 0600) &&
             copy_decoded(body, encoding, replacement.file()) && replacement.commit();
    } else if (file_ptr out = private_file_create(path, "wb")) {
        ok = copy_decoded(body, encoding, out.get()) && std::fclose(out.release()) == 0;
        if (!ok) {
            // Made here and not written whole (the disk full): no torn copy is left.
            (void)::unlink(path.c_str());
        }
    }
    if (!ok) {
        report_failure(path);
        return 1;
    }
    return 0;
}

}  // namespace

std::string mime_safe_file_name(std::string_view name) {
    auto without_controls = [](std::string_view text) {
        std::string kept;
        for (char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u != 0x7f) {
                kept += c;
            }
        }
        return kept;
    };
    std::string text = without_controls(name);
    if (text.find("=?") != std::string::npos) {
        // Encoded words are decoded first: a separator may hide in one.
        std::string decoded;
        read_convert_hook(decoded, text, g_settings.default_code);
        text = without_controls(decoded);
    }
    const size_t last = text.find_last_of("/\\:");
    if (last != std::string::npos) {
        text.erase(0, last + 1);
    }
    if (text == "." || text == "..") {
        text.clear();
    }
    return text;
}

const std::string* mime_viewer_command(int type, int subtype) {
    for (const viewer_row& row : k_viewers) {
        if (row.type == type && row.subtype == subtype) {
            return &(g_settings.*row.command);
        }
    }
    return nullptr;
}

bool mime_viewed_type(int type) {
    return type == k_mime_type_application || type == k_mime_type_audio ||
           type == k_mime_type_image || type == k_mime_type_video;
}

int mime_view_part(std::FILE* body, int type, int subtype, int encoding,
                   const std::string& file_name) {
    if (!mime_viewed_type(type)) {
        return 0;
    }
    const std::string name = mime_safe_file_name(file_name);
    const std::string* command = mime_viewer_command(type, subtype);
    if (command == nullptr || command->empty() ||
        confirm(k_confirm_yes_no, "\"%s\"を\"%s\"の処理のため実行しますか?",
                "Execute \"%s\" for \"%s\"?", command->c_str(), name.c_str()) != k_answer_yes) {
        return mime_save_part_prompt(body, encoding, file_name);
    }
    const std::string path = viewer_path(name);
    file_ptr out = temp_file_create(path, "wb");
    const bool saved = out && copy_decoded(body, encoding, out.get()) &&
                       std::fclose(out.release()) == 0;
    if (!saved) {
        if (temp_file_recorded(path)) {
            temp_file_remove(path);
        }
        report_failure(path);
        return -1;
    }
    show_progress_bilingual("\"%s\"の終了を待機しています。", "Waiting for \"%s\" exit.",
                            command->c_str());
    (void)run_command(command_with_file(*command, path));
    temp_file_remove(path);
    return 1;
}

int mime_save_part_prompt(std::FILE* body, int encoding, const std::string& file_name) {
    draw_title_line();
    // The prompt keeps a file name to its first word.
    std::string name = mime_safe_file_name(file_name);
    std::replace(name.begin(), name.end(), ' ', '_');
    const size_t offered = save_offer("").size();
    std::string path = save_offer(name_end(name, k_edit_max - std::min(offered, k_edit_max)));
    if (!line_edit(k_edit_file_name, "ファイル名を入力して下さい:", "Input file name:", path)) {
        return -1;
    }
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    // A file, or a link (replaced itself), can be replaced; a directory cannot, and trying
    // would leave a stray backup named "~" in it.
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        report_failure(path);
        return -1;
    }
    if (exists && confirm(k_confirm_yes_no, "ファイル存在します。上書きしますか?",
                          "File exists.Overwrite?") != k_answer_yes) {
        return -1;
    }
    return write_body(body, encoding, path, exists) == 0 ? 1 : -1;
}

int mime_save_extracted_part(const std::string& part_file) {
    file_ptr in(std::fopen(part_file.c_str(), "r"));
    if (!in) {
        return -1;
    }
    std::string type;
    std::string encoding;
    std::string disposition;
    // A file name continued over several parameters (RFC 2231) makes long header values.
    // clang-format off
    std::array<header_field, 3> fields = {{
        {"Content-Type:",              &type,        k_convert_header_max},
        {"Content-Transfer-Encoding:", &encoding,    256},
        {"Content-Disposition:",       &disposition, k_convert_header_max},
    }};
    // clang-format on
    header_extract(in.get(), fields, k_header_clear | k_header_read | k_header_strip);
    int encoding_number = 0;
    mime_parse_encoding(encoding, encoding_number);
    std::string name;
    int type_number = 0;
    int subtype_number = 0;
    const size_t parameters = mime_parse_content_type(type, type_number, subtype_number);
    if (parameters != std::string::npos) {
        mime_get_file_name(std::string_view(type).substr(parameters), "name", name,
                           g_settings.default_code);
    }
    mime_get_file_name(disposition, "filename", name, g_settings.default_code);
    return mime_save_part_prompt(in.get(), encoding_number, name);
}

}  // namespace qavel
