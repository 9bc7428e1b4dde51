// Articles sent out of the program: saved to files, fed to a command, printed.
#include "article/article_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/platform.h"
#include "app/private_file.h"
#include "app/settings.h"
#include "app/signals.h"
#include "app/temp_file.h"
#include "article/article_list.h"
#include "folder/folder_file.h"
#include "mime/display_convert.h"
#include "mime/mime_part.h"
#include "mime/mime_text.h"
#include "net/address_list.h"
#include "screen/confirm.h"
#include "screen/date.h"
#include "screen/line_editor.h"
#include "screen/message.h"

namespace qavel {

namespace {

// What one command says while it works and when something failed.
struct output_texts {
    text_pair working;
    text_pair progress;  // "[%d/%d]-(%d/%d) ": position, count, lines done, lines in all
    text_pair failed;
};

// clang-format off
const output_texts k_save_texts = {
    {"セーブ中です。", "Saving."},
    {"[%d/%d]-(%d/%d) セーブ中です。", "[%d/%d]-(%d/%d) Saving."},
    {"記事がセーブできませんでした。", "Save article failed."},
};
const output_texts k_pipe_texts = {
    {"パイプ処理実行中です。", "Executing pipe command."},
    {"[%d/%d]-(%d/%d) パイプ処理実行中です。", "[%d/%d]-(%d/%d) Executing pipe command."},
    {"パイプ処理に失敗しました。", "Pipe command error."},
};
const output_texts k_print_texts = {
    {"印刷中です。", "Printing."},
    {"[%d/%d]-(%d/%d) 印刷中です。", "[%d/%d]-(%d/%d) Printing."},
    {"印刷に失敗しました。", "Print out failed."},
};
// clang-format on

// A sender for the "From " line of an article that has no From: header of its own.
constexpr const char* k_unknown_sender = "unknown";
// The converted article is copied in blocks; "From " lines are found in lines of any length.
constexpr size_t k_copy_block = 8192;
constexpr size_t k_line_max = 65536;

using one_article = std::function<bool(int number)>;

// Runs one for every article the command works on; false when any of them failed.
bool for_each_article(int index, const output_texts& texts, const one_article& one) {
    const std::vector<int> marks = g_articles.multi_marks;
    if (marks.empty()) {
        show_progress_lang(texts.working.japanese, texts.working.english);
        return one(g_articles.entries[static_cast<size_t>(index)].number);
    }
    int total = 0;
    for (int i : marks) {
        total += g_articles.entries[static_cast<size_t>(i)].lines;
    }
    int done = 0;
    bool ok = true;
    const int count = static_cast<int>(marks.size());
    for (int k = 0; k < count; ++k) {
        const article_entry& e = g_articles.entries[static_cast<size_t>(marks[static_cast<size_t>(k)])];
        show_progress_bilingual(texts.progress.japanese, texts.progress.english, k + 1, count,
                                done, total);
        ok = one(e.number) && ok;
        done += e.lines;
    }
    return ok;
}

void report_failure(const output_texts& texts) {
    show_message_lang(texts.failed.japanese, texts.failed.english);
    serious_pause();
}

// The article extracted (tag) and converted (second tag) for the way out, opened for reading
// with both files already gone. nullptr when either step failed.
file_ptr converted_article(int number, const article_extractor& extractor, const char* tag,
                           const char* converted_tag, kanji_code code, header_mode mode) {
    const std::string extracted = make_temp_name(tag);
    if (extractor(number, extracted) != 0) {
        // A failing extractor may have removed its file already.
        if (temp_file_recorded(extracted)) {
            temp_file_remove(extracted);
        }
        return nullptr;
    }
    const std::string converted = make_temp_name(converted_tag);
    // Recorded before the converter writes it, so that a termination meanwhile removes it.
    (void)temp_file_create(converted);
    file_ptr in;
    if (display_convert(extracted, converted, code, mode) == 0) {
        in.reset(std::fopen(converted.c_str(), "r"));
    }
    // An open file stays readable after its name is gone.
    temp_file_remove(converted);
    temp_file_remove(extracted);
    return in;
}

bool copy_all(std::FILE* in, std::FILE* out) {
    char block[k_copy_block];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) {
        if (std::fwrite(block, 1, n, out) != n) {
            return false;
        }
    }
    return !std::ferror(in) && std::fflush(out) == 0;
}

bool put(std::FILE* out, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// The bare address of the From: header among the lines of a header.
std::string header_sender(const std::vector<std::string>& header) {
    std::string from;
    bool in_from = false;
    for (const std::string& line : header) {
        if (line[0] == ' ' || line[0] == '\t') {
            if (in_from) {
                from += line;
            }
            continue;
        }
        if (!from.empty()) {
            break;
        }
        in_from = mime_text::starts_with_nocase(line, "From:");
        if (in_from) {
            from = line.substr(5);
        }
    }
    return first_bare_address(from);
}

// The article as a message of a UCB-mail folder: a "From " line first when it has none,
// ">" before every later line that begins with "From ", and an empty line after it.
bool write_folder_form(std::FILE* in, std::FILE* out) {
    std::string line;
    std::vector<std::string> lines;  // the header, held until its sender is known
    bool more = mime_read_line(in, line, k_line_max);
    if (!more || line.compare(0, 5, "From ") != 0) {
        while (more) {
            lines.push_back(line);
            if (line == "\n" || line == "\r\n") {
                break;
            }
            more = mime_read_line(in, line, k_line_max);
        }
        std::string sender = header_sender(lines);
        if (sender.empty()) {
            sender = k_unknown_sender;
        }
        if (!put(out, folder_from_line(sender, local_time_now()))) {
            return false;
        }
        more = mime_read_line(in, line, k_line_max);
    } else {
        lines.push_back(line);
        more = mime_read_line(in, line, k_line_max);
    }
    bool ok = true;
    bool line_start = true;
    bool first = true;
    auto copy = [&](const std::string& text) {
        if (line_start && !first && text.compare(0, 5, "From ") == 0) {
            ok = put(out, ">") && ok;
        }
        first = false;
        ok = put(out, text) && ok;
        line_start = text.back() == '\n';
    };
    for (const std::string& held : lines) {
        copy(held);
    }
    for (; more; more = mime_read_line(in, line, k_line_max)) {
        copy(line);
    }
    if (!line_start) {
        ok = put(out, "\n") && ok;
    }
    ok = put(out, "\n") && ok;
    return ok && !std::ferror(in) && std::fflush(out) == 0;
}

// The target replaced as a whole, the old file kept with "~".
bool replace_with(const std::string& path, std::FILE* in, const struct stat& old) {
    folder_replacement replacement;
    if (!replacement.begin(path, old.st_mode & 0777)) {
        return false;
    }
    if (!copy_all(in, replacement.file())) {
        return false;
    }
    return replacement.commit();
}

// Appends the article to a plain file; what a failed write added is cut off again, and a
// file made here for it removed, so that no torn article is left.
bool append_to(const std::string& path, std::FILE* in, bool existed) {
    file_ptr out = private_file_append(path);
    if (!out) {
        return false;
    }
    struct stat before {};
    const bool sized = ::fstat(::fileno(out.get()), &before) == 0;
    if (copy_all(in, out.get())) {
        return std::fclose(out.release()) == 0;
    }
    if (!existed) {
        (void)::unlink(path.c_str());
    } else if (sized) {
        (void)::ftruncate(::fileno(out.get()), before.st_size);
    }
    return false;
}

// One article into the file at path. 0 saved or declined, 1 failed.
int save_one(int number, const std::string& path, const article_extractor& extractor) {
    struct stat old {};
    bool replace = false;
    const bool existed = ::lstat(path.c_str(), &old) == 0;
    // Only a file can be appended to or replaced (a link is replaced itself): a directory
    // would only get a stray backup beside it.
    if (existed && !S_ISREG(old.st_mode) && !S_ISLNK(old.st_mode)) {
        return 1;
    }
    if (existed) {
        const int answer = confirm(k_confirm_overwrite, "ファイルが存在します。アペンドしますか?",
                                   "File exists.Append?");
        if (answer != k_answer_yes && answer != k_answer_third) {
            return 0;
        }
        replace = answer == k_answer_third;
    }
    const bool convert = g_settings.save_code != kanji_code::ascii;
    file_ptr in = converted_article(number, extractor, "AS", "SD", g_settings.save_code,
                                    convert ? header_mode::exporting : header_mode::raw);
    if (!in) {
        return 1;
    }
    if (g_settings.unixfrom_mode) {
        const std::string staging_name = make_temp_name("SD");
        file_ptr staging = temp_file_create(staging_name, "w+");
        temp_file_remove(staging_name);
        if (!staging || !write_folder_form(in.get(), staging.get())) {
            return 1;
        }
        std::rewind(staging.get());
        if (replace) {
            return replace_with(path, staging.get(), old) ? 0 : 1;
        }
        return folder_append_file(path, staging.get());
    }
    if (replace) {
        return replace_with(path, in.get(), old) ? 0 : 1;
    }
    return append_to(path, in.get(), existed) ? 0 : 1;
}

// Feeds the articles to the command, each converted to code. 0, or 1 after the messages.
int feed(int index, const article_extractor& extractor, const std::string& command,
         bool terminal, kanji_code code, const output_texts& texts,
         const char* cannot_start) {
    command_pipe pipe;
    if (command.empty() || !pipe.open(command, terminal)) {
        print_error("%s", cannot_start);
        return 1;
    }
    const bool sent = for_each_article(index, texts, [&](int number) {
        file_ptr in = converted_article(number, extractor, "AP", "PD", code, header_mode::exporting);
        return in && copy_all(in.get(), pipe.stream());
    });
    const int status = pipe.close();
    (void)broken_pipe_check();
    if (!sent || status != 0) {
        report_failure(texts);
        return 1;
    }
    return 0;
}

}  // namespace

std::string save_offer(std::string_view name) {
    std::string path = g_settings.save_dir;
    if (!path.empty() && path.back() != platform::k_separator) {
        path += platform::k_separator;
    }
    path += name;
    return path;
}

int save_articles(int index, const article_extractor& extractor, std::string_view list_name) {
    std::string name = save_offer(list_name);
    if (!line_edit(k_edit_file_name, "ファイル名を入力して下さい:", "Input file name:", name)) {
        return 1;
    }
    int position = 0;
    const bool several = !g_articles.multi_marks.empty();
    const bool saved = for_each_article(index, k_save_texts, [&](int number) {
        std::string path = name;
        if (several) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "%02d", ++position);
            path += suffix;
        }
        return save_one(number, path, extractor) == 0;
    });
    if (!saved) {
        report_failure(k_save_texts);
        return 1;
    }
    return 0;
}

int pipe_articles(int index, const article_extractor& extractor) {
    std::string command;
    if (!line_edit(k_edit_plain, "パイプコマンドを入力して下さい:|", "Input pipe command:|",
                   command)) {
        return 1;
    }
    const size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return 1;
    }
    return feed(index, extractor, command.substr(start), true, g_settings.pipe_code, k_pipe_texts,
                "Can't execute pipe command.");
}

int print_articles(int index, const article_extractor& extractor) {
    if (confirm(k_confirm_strict, "印刷してよろしいですか?", "Print article?") != k_answer_yes) {
        return 1;
    }
    return feed(index, extractor, g_settings.lpr_command, false, g_settings.lpr_code,
                k_print_texts, "Can't execute print out command.");
}

}  // namespace qavel
