// The environment and the setup files: what start-up loads before the screen is taken over.
#include "app/environment.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/platform.h"
#include "app/settings.h"
#include "screen/message.h"

namespace qavel {

namespace {

constexpr size_t k_host_name_max = 255;

// setup_files_load reads this path before the user's own file. It is a variable and not the
// platform constant so that setup_files_set_system_path can swap it at run time.
std::string g_system_setup_file = platform::k_system_setup_file;

const char* env(const char* name) { return std::getenv(name); }

bool starts_with_separator(std::string_view s) {
    return !s.empty() && s[0] == platform::k_separator;
}

// One separator is added without looking at either side, so callers test for an absolute name
// first: joined("/home/a", "/x") would give "/home/a//x". An empty name leaves the directory with
// a trailing separator.
std::string joined(std::string_view dir, std::string_view name) {
    std::string out(dir);
    out += platform::k_separator;
    out += name;
    return out;
}

// TMPDIR, SAVEDIR and MBOX: absolute values stay; "~/" is expanded except for SAVEDIR,
// whose users expand it themselves when they ask for a file name.
std::string environment_path(std::string_view value, bool expand_tilde) {
    if (starts_with_separator(value))
        return std::string(value);
    // With home "/home/a", "~/tmp" becomes "/home/a/tmp" when expand_tilde is true and stays
    // "~/tmp" when it is false.
    if (value.size() >= 2 && value[0] == '~' && value[1] == '/') {
        if (!expand_tilde)
            return std::string(value);
        return joined(g_app.home_dir, value.substr(2));
    }
    // A relative value is taken from the home directory, not from the current one. An empty value
    // gives the home directory with a trailing separator, the same text TMPDIR gets when it is
    // unset.
    return joined(g_app.home_dir, value);
}

// ORGANIZATION may hold the name itself or the name of a file whose first line is the name. The
// value is tried as a file first, and if that cannot be opened it stays as it is, so plain text
// needs no marking. Needs dot_dir, hence the call at the end of environment_load_user.
void load_organization() {
    if (g_app.organization.empty())
        return;
    const std::string& value = g_app.organization;
    std::string path;
    if (starts_with_separator(value)) {
        path = value;
    } else if (value[0] == '~') {
        // The tilde stands for dot_dir here, not for the home directory. The rest is appended
        // without a separator because "~/.org" brings its own: with dot_dir "/home/a/d" the path
        // is "/home/a/d/.org".
        path = g_app.dot_dir + value.substr(1);
    } else {
        path = joined(g_app.dot_dir, value);
    }
    file_ptr file(std::fopen(path.c_str(), "r"));
    if (!file)
        return;
    char line[k_setup_line_max + 1];
    if (std::fgets(line, sizeof line, file.get())) {
        // strcspn gives the full length when there is no newline, so the write then lands on the
        // terminator and changes nothing. A first line longer than the buffer is cut at
        // k_setup_line_max bytes.
        line[std::strcspn(line, "\n")] = '\0';
        g_app.organization = line;
    } else {
        // A file that opens but yields no line means no organization; keeping the old value would
        // show the file name as the name.
        g_app.organization.clear();
    }
}

}  // namespace

// The view points into the string passed in, here the storage of getenv, so it must not be kept
// across a change of the environment.
std::string_view locale_value(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* value : {lc_all, lc_ctype, lang}) {
        if (value && *value)
            return value;
    }
    return {};
}

// Letters are folded by hand, for ASCII alone, so the outcome does not depend on the C locale:
// "en_US.utf8" becomes "EN_US.UTF8" and matches.
bool locale_names_utf8(std::string_view value) {
    std::string folded;
    for (char c : value)
        folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return folded.find("UTF-8") != std::string::npos || folded.find("UTF8") != std::string::npos;
}

bool locale_names_euc(std::string_view value) {
    // The character set is what follows the dot, up to a modifier: ja_JP.eucJP, ja_JP.EUC-JP,
    // ja_JP.ujis@cjk.
    const size_t dot = value.find('.');
    if (dot == std::string_view::npos)
        return false;
    std::string_view charset = value.substr(dot + 1);
    // Without a modifier find gives npos and substr keeps the whole rest. "ja_JP.ujis@cjk" leaves
    // "ujis", which folds to "UJIS".
    charset = charset.substr(0, charset.find('@'));
    std::string folded;
    for (char c : charset) {
        if (c != '-' && c != '_')
            folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Compared whole, unlike the UTF-8 test, so that "ko_KR.eucKR", folded to "EUCKR", is not
    // taken for the Japanese set. Dashes and underscores are already gone, which makes "EUC-JP"
    // and "eucJP" equal.
    return folded == "EUCJP" || folded == "UJIS";
}

std::string_view locale_messages_value(const char* lc_all, const char* lc_messages,
                                       const char* lang) {
    return locale_value(lc_all, lc_messages, lang);
}

bool locale_names_japanese(std::string_view value) {
    if (value.size() < 2 || value[0] != 'j' || value[1] != 'a')
        return false;
    // The character after "ja" must end the language part, so "ja_JP" and "ja.UTF-8" pass while a
    // longer name such as "jav" does not. The length is tested first, which keeps value[2] in
    // range.
    return value.size() == 2 || value[2] == '_' || value[2] == '.' || value[2] == '@';
}

// The language and the character set are looked up separately, so LC_MESSAGES can pick English
// screens while LC_CTYPE picks the code. japanese_mode is assigned on every call; the three codes
// keep their values when the locale names neither UTF-8 nor EUC-JP.
void environment_load_locale() {
    g_settings.japanese_mode = locale_names_japanese(
        locale_messages_value(env("LC_ALL"), env("LC_MESSAGES"), env("LANG")));
    const std::string_view charset = locale_value(env("LC_ALL"), env("LC_CTYPE"), env("LANG"));
    kanji_code code;
    if (locale_names_utf8(charset))
        code = kanji_code::utf8;
    else if (locale_names_euc(charset))
        code = kanji_code::euc;
    else
        return;
    g_settings.print_code = code;
    g_settings.input_code = code;
    g_settings.edit_code = code;
}

// Meaningful only after the setup files are read, because apply_value sets print_code_set when it
// accepts a print_code line. The codes set from the locale do not touch that flag, so the locale
// is looked at again here.
bool environment_display_code_hint_due() {
    if (g_app.print_code_set || g_app.print_code_choice >= 0)
        return false;
    const std::string_view value = locale_value(env("LC_ALL"), env("LC_CTYPE"), env("LANG"));
    return value.empty() || value == "C" || value == "POSIX";
}

void environment_load_servers(std::FILE* messages) {
    const char* spool = env("NEWSSPOOL");
    g_app.news_spool_dir = spool ? std::string(spool) : std::string();
    const char* lib = env("NEWSLIB");
    g_app.news_lib_dir = lib ? std::string(lib) : std::string();
    // The local posting and mail transfer commands: the platform's, unless the environment
    // names others (a site with its own programs, the demo with its scripts).
    const char* post = env("QAVEL_INEWS");
    // A variable that is set but empty counts as unset, so the command never becomes an empty
    // string through the environment.
    g_app.news_post_command = post && *post ? post : platform::k_news_post_command;
    const char* transfer = env("QAVEL_SENDMAIL");
    g_app.mail_transfer_command = transfer && *transfer ? transfer : platform::k_mail_transfer_command;

    const char* domain = env("DOMAINNAME");
    if (!domain || !*domain) {
        std::fputs("Installation problem,default-domain name is not configured.\n", messages);
        g_app.domain_name.clear();
    } else {
        g_app.domain_name = std::string(domain);
    }
    // gethostname need not terminate a name it had to cut. The zeroed array and the length one
    // short of its size leave a final zero byte in place. The name is not kept: only a failure
    // matters, and it clears domain_name.
    char host[k_host_name_max + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        std::fputs("Can't get server host entry.\n", messages);
        g_app.domain_name.clear();
    }
}

// HOME comes first because the later default paths are built on home_dir and dot_dir. Fields
// filled before a missing variable is found keep their new values. PAGER, EDITOR and the
// directories go into g_settings, so this has to run after settings_reset and before the setup
// files that may override them.
bool environment_load_user(std::FILE* messages) {
    auto missing = [messages](const char* name) {
        std::fprintf(messages, "Can't get %s environment.\n", name);
        return false;
    };
    const char* home = env("HOME");
    if (!home)
        return missing("HOME");
    g_app.home_dir = std::string(home);
    const char* dot = env("DOTDIR");
    g_app.dot_dir = dot ? std::string(dot) : g_app.home_dir;
    const char* user = env("USER");
    if (!user)
        return missing("USER");
    g_app.user_name = std::string(user);
    if (const char* pager = env("PAGER"))
        g_settings.pager_command = std::string(pager);
    const char* name = env("NAME");
    if (!name)
        return missing("NAME");
    g_app.full_name = std::string(name);
    if (const char* editor = env("EDITOR"))
        g_settings.edit_command = std::string(editor);
    const char* organization = env("ORGANIZATION");
    g_app.organization = organization ? std::string(organization) : std::string();

    const char* rc = env("QAVELRC");
    if (!rc)
        rc = env("NEWSRC");
    if (!rc) {
        g_app.mark_file_name = joined(g_app.dot_dir, ".newsrc");
    } else if (starts_with_separator(rc)) {
        g_app.mark_file_name = std::string(rc);
    } else {
        g_app.mark_file_name = joined(g_app.dot_dir, rc);
    }
    const char* tmp = env("TMPDIR");
    g_settings.tmp_dir = tmp ? environment_path(tmp, true) : g_app.home_dir + platform::k_separator;
    const char* save = env("SAVEDIR");
    // The default is left unexpanded, in line with how a SAVEDIR starting with "~/" is treated.
    g_settings.save_dir = save ? environment_path(save, false) : std::string("~/News");
    const char* mbox = env("MBOX");
    g_settings.ucbmail_mbox = mbox ? environment_path(mbox, true) : joined(g_app.home_dir, "mbox");
    g_app.netrc_path = g_app.home_dir + "/" + ".netrc";
    load_organization();
    return true;
}

bool installation_check(std::FILE* messages) {
    // Written and converted as every built-in Japanese text is: a build that re-encodes the
    // sources, or a broken conversion table, would change it and every screen text with it.
    static const unsigned char k_expected[] = {0xb4, 0xc1, 0xbb, 0xfa};
    const char* word = text_euc("漢字");
    // The length is compared first: it shows that the word has the four bytes memcmp reads, and it
    // rejects a longer word with the same beginning.
    if (std::strlen(word) != sizeof k_expected ||
        std::memcmp(word, k_expected, sizeof k_expected) != 0) {
        std::fputs("Installation problem,source kanji code mismatch.\n", messages);
        return false;
    }
    return true;
}

void setup_files_set_system_path(std::string_view path) {
    g_system_setup_file =
        path.empty() ? std::string(platform::k_system_setup_file) : std::string(path);
}

// For host "news" and dot_dir "/home/a" this gives "/home/a/.qavel_setup-news".
std::string user_setup_file_name(std::string_view news_host) {
    std::string name = joined(g_app.dot_dir, ".qavel_setup");
    name += '-';
    name += news_host;
    return name;
}

// The system file is read first so that lines in the user's file override it. Its errors are shown
// but do not change the result.
settings_load_result setup_files_load(std::string_view news_host, std::FILE* messages) {
    // A positive count means bad lines were reported, and the pause leaves time to read them. A
    // file that cannot be opened gives -1 and is passed over in silence.
    if (setup_file_parse(g_system_setup_file, messages) > 0)
        pause_seconds(3);
    int user = setup_file_parse(user_setup_file_name(news_host), messages);
    // Only a per-server file that cannot be opened leads to the plain one. One with bad lines is
    // still the file used, and the two are never combined.
    if (user < 0)
        user = setup_file_parse(joined(g_app.dot_dir, ".qavel_setup"), messages);
    return user > 0 ? settings_load_result::user_file_errors : settings_load_result::ok;
}

// Does not reset the settings itself. Call settings_reset first, or kill patterns from an earlier
// load stay and are added to again.
settings_load_result settings_load(std::string_view news_host, std::FILE* messages) {
    if (!installation_check(messages))
        return settings_load_result::installation;
    if (!environment_load_user(messages))
        return settings_load_result::environment;
    settings_load_result result = setup_files_load(news_host, messages);
    // Copied only now, since an x_nsubj_mode line in a setup file may just have changed it. It
    // also happens when the user's file had errors.
    g_app.x_nsubj_active = g_settings.x_nsubj_mode;
    return result;
}

}  // namespace qavel
