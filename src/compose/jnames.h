// The jnames data base: display texts (usually Japanese) for the names the program shows,
// by domain: news group and category names, folder names, mail addresses (family names).
#pragma once

#include <string>
#include <string_view>

namespace qavel {

inline constexpr std::string_view k_jnames_group_domain = "newsgroupname";
inline constexpr std::string_view k_jnames_folder_domain = "ucbmailfoldername";
inline constexpr std::string_view k_jnames_family_domain = "familyname";

// Domain names are shorter than this.
inline constexpr size_t k_jnames_domain_max = 32;
// Lines of a jnames file are read in pieces of at most this many bytes.
inline constexpr size_t k_jnames_line_max = 1023;
// Files may include files this many levels deep.
inline constexpr int k_jnames_include_max = 16;

// Loads the file named by JNAMES, then the file of the jnames_file setting (either may be
// empty). A file that is not there is skipped without a word; one that is there and cannot
// be read counts as a failed load, and so does one with an over-long domain name (whose
// entries before that line stay). 0 when at least one file loaded, -1 otherwise (the data
// base then stays closed); -1 with "JNAMES data base already used." when it is open.
int jnames_open(const std::string& env_file, const std::string& setting_file);
// True when a file named to jnames_open exists but the data base could not be opened from
// it: the case worth a warning at start-up, as against having no data base at all.
bool jnames_open_failed_on_a_file();
int jnames_close();
bool jnames_is_open();

// Loads jnames lines from text into the open data base (tests, and each file of jnames_open);
// origin_dir is where relative include names are looked for. 0, or -1 after an error.
int jnames_load_text(std::string_view text, const std::string& origin_dir);

// The value of key in domain (exact comparison, with case); nullptr when there is none or
// the data base is closed.
const std::string* jnames_lookup(std::string_view domain, std::string_view key);

// A name as a list shows it in width columns: in Japanese mode with the data base open, its
// translation in the domain when there is one; otherwise the name itself, converted to EUC.
// Either is cut at a character boundary, control bytes in caret form: the result is EUC text
// that can be drawn as it is.
void jnames_display_name(std::string_view domain, std::string& name, int width);
// The translation alone, without cutting: empty when there is none (or not in Japanese mode).
std::string jnames_translation(std::string_view domain, std::string_view name);

}  // namespace qavel
