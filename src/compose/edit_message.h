// The edit file of every composition (".message" in dot_dir), the user's own From text, the
// edit-and-send loop and "dead.letter".
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "kanji/kanji.h"

namespace qavel {

// The line between the header and the body of an edit file; a line read back counts when
// it begins with these 26 characters.
inline constexpr std::string_view k_body_separator = "--text follows this line--";
// A kept header value (its first line) and the Subject of an article answered.
inline constexpr size_t k_kept_value_max = 255;

// Results of the writers, by which the edit-and-send loop moves on.
inline constexpr int k_write_sent = 0;
inline constexpr int k_write_failed = 1;
inline constexpr int k_write_abandoned = -1;
inline constexpr int k_write_edit_again = -2;
inline constexpr int k_write_again = -3;  // mime_format was switched: write the same file again

std::string edit_message_path();
// Moves the previous edit file to ".message~" (an older backup is replaced) and creates the
// new one for the owner only. nullptr when it cannot be created.
file_ptr edit_message_create();
// Moves the previous edit file aside only (forward and relay write the file anew for every
// article).
void edit_message_move_aside();
bool is_body_separator(std::string_view line);

// user_name@domain_name.
std::string user_address();
// The From text of the user: by from_mode, "user@domain (Full Name)" or "Full Name
// <user@domain>", without the name part when full_name is empty.
std::string user_from_text();

// The code to assume for text read back from the edit file where detection cannot tell:
// the code it was written in.
kanji_code edit_assumed_code();

// Writes EUC text converted to edit_code (no length limit). False on a write error.
bool edit_write(std::FILE* stream, std::string_view euc);
// A header value as it may stand in the edit file: the value of an article answered can hold
// line breaks (repeated fields are joined with one, decoded words may carry one), and each
// line after the first must continue the header, never begin one of its own (a "Bcc:" the
// user did not write) or end the header with an empty line. Carriage returns go.
std::string header_value_continued(std::string_view value);
// "Name: value\n" with the value through the editing conversion (and continued as above).
bool edit_write_header(std::FILE* stream, std::string_view name, std::string_view euc_value);
// "Name: value\n" unconverted (and continued as above).
bool edit_write_plain(std::FILE* stream, std::string_view name, std::string_view value);

// The value of a field read with header_extract: a present empty field is stored as one
// blank, which counts as empty here.
std::string_view field_value(const std::string& stored);
// "Re: " and the subject with one "Re:" prefix (any case, and one blank after it) taken off.
std::string reply_subject(std::string_view subject);

// The Subject of a new article or mail, and with x_nsubj_active an X-Nsubject holding it when
// it is not plain ASCII (else empty); both through the editing conversion.
void edit_write_subject(std::FILE* stream, std::string_view subject);
// The same for an answer: "Re: " and the subject, and the X-Nsubject with "Re: " unless it
// is empty or has one.
void edit_write_reply_subject(std::FILE* stream, std::string_view subject,
                              std::string_view x_nsubject);

// Adds a finished article at the end of "dead.letter" in dot_dir (private; the letters kept
// before stay).
// Returns its path, or empty when it could not be written.
std::string dead_letter_save(const std::string& article);

// Why the last writer failed and where the article is kept, for the loop's message.
void compose_note_failure(std::string reason, std::string kept_in);
// The failure message of a composer (bell and a pause), then the note of the writer, if any.
void compose_report_failure(const char* japanese, const char* english);
// After an editor failure: the text stays in the edit file; says so.
void compose_report_kept_in_edit_file();

// The edit-and-send loop: the editor on the edit file (with the not-modified test), then the
// writer until it gives a final result; "edit again" runs the editor once more. The writer
// handles "write again" itself. 0 sent, 1 not sent (the failure message shown when the
// writer failed).
int edit_and_send(const std::string& edit_path, const std::function<int()>& write,
                  const char* failure_japanese, const char* failure_english);

// While a finished article is handed over, a termination keeps it in "dead.letter" and says
// so on the error stream as the program ends. An empty path ends the watch.
void compose_watch_sending(const std::string& article);

}  // namespace qavel
