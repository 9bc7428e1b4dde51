// UCB-mail folders: the folder files of the folder directory, the current folder's messages
// in the shared article list, and writing read marks, removals and refiling back safely.
#include "folder/ucbmail_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "app/app_state.h"
#include "app/command.h"
#include "app/settings.h"
#include "app/temp_file.h"
#include "article/article_extract.h"
#include "article/article_links.h"
#include "article/article_list.h"
#include "folder/folder_lock.h"
#include "kanji/kanji.h"
#include "net/address_list.h"
#include "net/header_extract.h"
#include "screen/address.h"
#include "screen/message.h"
#include "screen/search_prompt.h"
#include "screen/terminal.h"

namespace qavel {

// Loads a mailbox file into the shared article list and writes changed marks, removals and
// refiling back by building a replacement file. Loading records in g_folders the file's stamp and
// the offset of each message's separator line. folder_update and folder_message_extract compare
// that stamp with the file to decide whether the recorded offsets still hold, so folder_load has
// to run before either can rely on them. Marks are set through folder_flag_set and
// folder_flag_clear, which note whether a rewrite is due. The folder table, filled by
// folder_list_load, is separate state and serves counting, position and search.
folder_state g_folders;

namespace {

// Header lines are read as lines of at most this many bytes, as every reader here does.
constexpr size_t k_line_max = 1023;

// A file descriptor closed at the end of the scope.
class scoped_fd {
  public:
    explicit scoped_fd(int fd) : fd_(fd) {}
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    ~scoped_fd() {
        // A negative descriptor is allowed, so the result of open can be wrapped first and checked
        // afterwards.
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// O_CLOEXEC keeps the descriptor from leaking into programs started while it is open.
int open_for_reading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

bool starts_nocase(std::string_view line, std::string_view name) {
    // The length test comes first because a string_view has no terminating null: strncasecmp must
    // not run past the end of a line shorter than the name.
    return line.size() >= name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// A header line as the readers see it: cut at 1023 bytes, without its line feed and the CRs
// before it. A CR inside the line is text (the list shows it as ^M): cutting there would hide
// what follows it, "Subject: innocent\rFAKE" showing as "innocent".
std::string_view header_text(std::string_view line) {
    // The line feed goes before the cut, so it does not count towards the 1023 bytes. Trailing CRs
    // go after the cut, which also removes one that the cut has just left at the end.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    line = line.substr(0, k_line_max);
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// "\n" and "\r\n" are both blank and end a header; a line holding spaces is not blank.
bool blank_line(std::string_view line) { return header_text(line).empty(); }

// A Status value marks a message read when it holds "RO", the letters in that order.
bool status_read(std::string_view value) {
    // Writing the bound as i + 1 < size keeps an empty value from wrapping round to a huge index.
    // "RO" and "ORO" match, while "O", "R" and "OR" do not.
    for (size_t i = 0; i + 1 < value.size(); ++i) {
        if ((value[i] == 'R' || value[i] == 'r') && (value[i + 1] == 'O' || value[i + 1] == 'o'))
            return true;
    }
    return false;
}

// The header fields a folder list needs, kept as the header reader keeps them: the last of
// repeated fields, continuation lines joined without their leading blanks, values that do
// not fit their size dropped, a present empty value stored as one blank.
struct message_fields {
    enum : int { from, to, date, subject, status, x_nsubject, message_id, references,
                 in_reply_to, count };
    std::string value[count];
    // Index of the field that a continuation line would extend, or -1 when the last field read is
    // not one of those kept.
    int current = -1;

    void clear() {
        for (std::string& v : value)
            v.clear();
        current = -1;
    }
    // Limits are exclusive: a kept value holds at most 255 or 1023 bytes.
    static size_t size_of(int field) {
        switch (field) {
            case date:
            case status:
            case x_nsubject:
            case message_id:
                return 256;
            default:
                return 1024;
        }
    }
    void take(std::string_view line) {
        std::string_view text = header_text(line);
        if (text.empty())
            return;
        if (text[0] == ' ' || text[0] == '\t') {
            if (current < 0)
                return;
            size_t start = text.find_first_not_of(" \t");
            text = start == std::string_view::npos ? std::string_view() : text.substr(start);
            // A continuation that does not fit is skipped by itself, and what was gathered before
            // it stays. With 1000 bytes of References, a further 30 would make 1030, which is not
            // below 1024, so those 30 are dropped.
            if (value[current].size() + text.size() < size_of(current))
                value[current].append(text);
            return;
        }
        // Reset before the name lookup, so that the continuation lines of a field not in the table
        // are not glued to the field kept before it.
        current = -1;
        static constexpr struct {
            const char* name;
            int field;
        } k_names[] = {{"From:", from},
                       {"To:", to},
                       {"Date:", date},
                       {"Subject:", subject},
                       {"Status:", status},
                       {"X-Nsubject:", x_nsubject},
                       {"Message-ID:", message_id},
                       {"References:", references},
                       {"In-Reply-To:", in_reply_to}};
        for (const auto& n : k_names) {
            const size_t length = std::strlen(n.name);
            if (!starts_nocase(text, std::string_view(n.name, length)))
                continue;
            std::string_view v = text.substr(length);
            size_t start = v.find_first_not_of(" \t");
            v = start == std::string_view::npos ? std::string_view() : v.substr(start);
            if (v.size() < size_of(n.field)) {
                value[n.field].assign(v);
                // The single blank lets an empty repeat of a field replace an earlier value. has()
                // and trimmed_value() both treat it as empty.
                if (value[n.field].empty())
                    value[n.field] = " ";
            }
            current = n.field;
            return;
        }
    }
    bool has(int field) const { return !value[field].empty() && value[field] != " "; }
};

// Returns a view into v, so v must outlive the result.
std::string_view trimmed_value(const std::string& v) { return v == " " ? std::string_view() : v; }

std::string last_reference(std::string_view text) {
    // Takes the text from the last '<' to its '>': "<a@x> <b@y>" gives "<b@y>". Without a closing
    // '>' the rest of the text is taken, and without a '<' the result is empty. The cut at
    // k_reference_max matches the one folder_load makes on message IDs, so a long ID and a
    // reference to it still compare equal.
    size_t open = text.rfind('<');
    if (open == std::string_view::npos)
        return {};
    size_t close = text.find('>', open);
    std::string_view item =
        text.substr(open, close == std::string_view::npos ? std::string_view::npos : close - open + 1);
    return std::string(item.substr(0, k_reference_max));
}

// Expects a fresh entry: the read flag is added here but not cleared, so flags left from another
// message would stay.
void fill_entry(article_entry& entry, const message_fields& f) {
    article_store_from(entry, trimmed_value(f.value[message_fields::from]));
    // Tests entry.from, so it must follow article_store_from. For the user's own mail the sender
    // gives way to "=" and the first recipient, which is shortened by one byte to leave room for
    // the "=".
    if (g_settings.my_adrs_mode && is_my_address(entry.from)) {
        std::string to = first_bare_address(trimmed_value(f.value[message_fields::to]));
        entry.from = "=" + to.substr(0, k_article_from_max - 1);
    }
    std::string raw;
    // X-Nsubject replaces Subject when the setting is on and the field has content; an absent or
    // empty one falls back to Subject.
    if (g_app.x_nsubj_active && f.has(message_fields::x_nsubject)) {
        jis_restore_escapes(raw, f.value[message_fields::x_nsubject]);
    } else {
        raw.assign(trimmed_value(f.value[message_fields::subject]));
    }
    article_store_subject(entry, raw);
    article_store_date(entry, trimmed_value(f.value[message_fields::date]));
    if (status_read(f.value[message_fields::status]))
        entry.flags |= k_article_read;
}

// Counts of one folder text.
bool count_text(int fd, int& messages, int& unread) {
    messages = 0;
    unread = 0;
    folder_line_reader reader(fd);
    std::string_view line;
    bool in_header = false;
    bool first = true;
    std::string status;
    // Settles the message that has just ended, so it runs at each separator and once more after
    // the loop for the last message. The messages > 0 test covers the first separator, which has
    // no message before it.
    auto finish = [&] {
        if (messages > 0 && !status_read(status))
            ++unread;
    };
    while (reader.next(line)) {
        if (first && line == "\n") {
            first = false;
            continue;
        }
        first = false;
        if (is_separator(line)) {
            finish();
            ++messages;
            in_header = true;
            status.clear();
            continue;
        }
        // Body lines are passed over, so a "Status:" quoted in a message's text does not affect
        // the count.
        if (!in_header)
            continue;
        if (blank_line(line)) {
            in_header = false;
            continue;
        }
        std::string_view text = header_text(line);
        if (auto v = header_value(text, "Status:"))
            status = *v;
    }
    finish();
    // After a read error the counts hold what was seen up to that point.
    return !reader.failed();
}

bool name_is_backup(const std::string& name) { return !name.empty() && name.back() == '~'; }

void refuse(const char* japanese, const char* english) {
    // The pause leaves the message on the screen for three seconds before the caller goes on.
    terminal_bell();
    show_message_lang(japanese, english);
    pause_seconds(3);
}

// Whether what follows the first size bytes of the folder begins a message of its own, on a
// line of its own: text another program appended, the old text's end left as it was.
bool appended_at(int fd, off_t size) {
    char text[8] = {};
    // Reading starts one byte early to see how the old text ended. The seven bytes then hold that
    // last byte, a possible line feed and five bytes for the separator test. For an empty old text
    // there is no earlier byte, so reading starts at 0.
    const off_t from = size > 0 ? size - 1 : 0;
    const ssize_t n = ::pread(fd, text, sizeof text - 1, from);
    if (n <= 0)
        return false;
    std::string_view tail(text, static_cast<size_t>(n));
    // With an old size of 100, byte 99 being a line feed and a separator at 100 passes. If the old
    // text did not end its line, the addition must bring its own line feed first, with the
    // separator at 101.
    const bool line_ended = size == 0 || tail[0] == '\n';
    if (size > 0)
        tail.remove_prefix(1);
    return (line_ended && is_separator(tail)) ||
           (tail.substr(0, 1) == "\n" && is_separator(tail.substr(1)));
}

// Appends to a refile target under its locks, and takes the appended text back off when the
// refile cannot be completed.
class refile_target {
  public:
    // Covers the early returns of folder_update: unless keep() was called, whatever was appended
    // is taken off when the object goes out of scope.
    ~refile_target() { undo(); }
    bool open(const std::string& target) {
        const std::string path = folder_real_path(target);
        // Without O_CREAT the target must already exist, and O_NOFOLLOW makes the open fail when
        // the last part of the path is a symbolic link.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        if (!lock_.acquire(path, fd_))
            return false;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        char start[8] = {};
        ssize_t n = ::pread(fd_, start, 7, 0);
        if (!folder_text_is_folder(std::string_view(start, n > 0 ? static_cast<size_t>(n) : 0)))
            return false;
        // The size is read with the lock held and is the point undo() cuts back to. The returns
        // above leave at_ and old_size_ both 0, so undo() does not truncate a file that was turned
        // down.
        old_size_ = st.st_size;
        at_ = old_size_;
        if (old_size_ > 0) {
            char last = '\n';
            if (::pread(fd_, &last, 1, old_size_ - 1) != 1)
                return false;
            // The first refiled separator has to start a line of its own. The added line feed
            // moves at_ like other text, so undo() removes it too.
            if (last != '\n')
                return write("\n");
        }
        return true;
    }
    bool write(std::string_view text) {
        while (!text.empty()) {
            // A short write moves at_ by what was really written and the loop sends the rest: at
            // 500, if 50 of 80 bytes are taken, at_ becomes 550 and 30 remain. Because at_ counts
            // partial writes, undo() also notices text left by a write that failed halfway.
            ssize_t n = ::pwrite(fd_, text.data(), text.size(), at_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at_ += n;
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool sync() { return ::fsync(fd_) == 0; }
    // The refiled messages stay in the target from now on.
    void keep() {
        // Set before close(), after which undo(), from the destructor too, finds nothing to do.
        kept_ = true;
        close();
    }
    void undo() {
        // May be called repeatedly: close() sets fd_ to -1, so a second call skips the truncation.
        // A target that received nothing is left untouched.
        if (fd_ >= 0 && !kept_ && at_ != old_size_) {
            if (::ftruncate(fd_, old_size_) == 0)
                (void)::fsync(fd_);
        }
        close();
    }

  private:
    void close() {
        // The lock is released while the descriptor it was acquired with is still open.
        lock_.release();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    folder_lock lock_;
    int fd_ = -1;
    off_t old_size_ = 0;
    off_t at_ = 0;
    bool kept_ = false;
};

}  // namespace

void folder_state_reset() { g_folders = folder_state{}; }

// Joins the parts without checking the name; folder_create and folder_delete reject a '/'
// themselves.
std::string folder_path_of(const std::string& name) { return g_settings.ucbmail_mbox + "/" + name; }

bool folder_count_file(const std::string& path, int& messages, int& unread) {
    messages = 0;
    unread = 0;
    // A file that cannot be opened yields zero for both counts together with false.
    scoped_fd fd(open_for_reading(path));
    if (fd.get() < 0)
        return false;
    return count_text(fd.get(), messages, unread);
}

void folder_count(int index) {
    if (index < 0 || index >= static_cast<int>(g_folders.folders.size())) {
        print_error("Illegal UCB-mail folder number.");
        return;
    }
    ucbmail_folder& f = g_folders.folders[static_cast<size_t>(index)];
    (void)folder_count_file(folder_path_of(f.name), f.messages, f.unread);
}

void folder_list_load() {
    // Swapping with an empty vector gives the old memory back, which clear() would not do. If the
    // directory cannot be opened, the list stays empty.
    std::vector<ucbmail_folder>().swap(g_folders.folders);
    DIR* dir = ::opendir(g_settings.ucbmail_mbox.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name_is_backup(name) || name.size() > k_folder_name_max)
            continue;
        const std::string path = folder_path_of(name);
        struct stat st {};
        // lstat does not follow links, so a symbolic link is not listed. Testing the type before
        // the open also keeps a FIFO from blocking it.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        scoped_fd fd(open_for_reading(path));
        if (fd.get() < 0)
            continue;
        char start[8] = {};
        // pread leaves the file position at 0, and count_text below depends on that to read from
        // the first line.
        ssize_t n = ::pread(fd.get(), start, 7, 0);
        if (!folder_text_is_folder(std::string_view(start, n > 0 ? static_cast<size_t>(n) : 0)))
            continue;
        try {
            g_folders.folders.push_back({name, 0, 0});
        } catch (const std::bad_alloc&) {
            // Leaves the loop but not the function: the directory is still closed and the folders
            // found so far are sorted.
            print_error("Can't allocate memory for UCB-mail folder.");
            break;
        }
        ucbmail_folder& f = g_folders.folders.back();
        (void)count_text(fd.get(), f.messages, f.unread);
    }
    ::closedir(dir);
    // folder_position depends on this order, which compares names byte by byte, capitals before
    // small letters in ASCII.
    std::sort(g_folders.folders.begin(), g_folders.folders.end(),
              [](const ucbmail_folder& a, const ucbmail_folder& b) { return a.name < b.name; });
}

int folder_load() {
    // The old state is dropped before the file is opened, so a failed load leaves an empty list
    // instead of the messages of another folder. Returns 0 when loaded, 1 when the file cannot be
    // opened or has the wrong format, and -1 when the thread sort fails with the list already in
    // place.
    clear_multi_marks(0);
    g_folders.modified = false;
    g_folders.offsets.clear();
    article_list_assign({});
    g_folders.loaded = folder_stamp{};
    scoped_fd fd(open_for_reading(g_folders.current_file));
    if (fd.get() < 0) {
        if (errno != ENOENT)  // one not made yet is for the caller to judge
            print_error("Can't read UCB-mail folder file.");
        return 1;
    }
    // The stamp is taken before reading, so a change made during the load shows up later as a
    // difference instead of passing unnoticed.
    g_folders.loaded = folder_stamp_of_fd(fd.get());
    folder_line_reader reader(fd.get());
    std::string_view line;
    // The format rule on the first line or two.
    auto not_a_folder = [] {
        print_error("Unexpected UCB-mail folder file format.");
        return 1;
    };
    // A folder may be empty, or open with one empty line before its first separator. Anything else
    // ahead of the first separator is rejected.
    if (reader.next(line)) {
        if (line == "\n" && reader.next(line) && !is_separator(line))
            return not_a_folder();
        if (line != "\n" && !is_separator(line))
            return not_a_folder();
    }
    // Message IDs and parents are gathered just for this sort rule, since they serve no purpose
    // after the sort.
    const bool with_references = g_settings.sort_rule == 1;
    std::vector<article_entry> entries;
    std::vector<article_reference> references;
    message_fields fields;
    bool in_header = false;
    bool any = false;
    article_entry entry;
    // Turns the gathered fields into a list entry when the next separator or the end of the text
    // is reached. Before the first separator there is nothing to store, which is what any tells.
    // False means memory ran out, and reading stops.
    auto finish = [&]() -> bool {
        if (!any)
            return true;
        fill_entry(entry, fields);
        try {
            if (with_references) {
                article_reference ref;
                ref.message_id =
                    std::string(trimmed_value(fields.value[message_fields::message_id])
                                    .substr(0, k_reference_max));
                ref.parent = last_reference(fields.value[message_fields::references]);
                // In-Reply-To names the parent when References holds no '<'.
                if (ref.parent.empty())
                    ref.parent = last_reference(fields.value[message_fields::in_reply_to]);
                references.push_back(std::move(ref));
            }
            entries.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            print_error(with_references ? "Can't allocate memory for message struct."
                                        : "Can't allocate memory for UCB-mail article struct.");
            return false;
        }
        // The entry was moved from, so the next message needs a new one with no flags and a line
        // count of zero.
        entry = article_entry{};
        return true;
    };
    // The format check may already have read the first separator. The loop must handle that line
    // before asking for another, or the first message would be lost.
    bool have_line = is_separator(line);
    while (have_line || reader.next(line)) {
        have_line = false;
        if (is_separator(line)) {
            if (!finish())
                break;
            any = true;
            fields.clear();
            // Numbers start at 1 in file order and survive sorting, so the message numbered n
            // begins at offsets[n - 1] wherever it stands in the list.
            entry.number = static_cast<int32_t>(entries.size() + 1);
            g_folders.offsets.push_back(reader.line_offset());
            in_header = true;
            continue;
        }
        if (in_header) {
            // The separator test above runs first, so a header with no empty line after it still
            // ends at the next message.
            if (blank_line(line))
                in_header = false;
            else
                fields.take(line);
            continue;
        }
        // Counts body lines and stops at INT16_MAX instead of overflowing.
        if (entry.lines < INT16_MAX)
            ++entry.lines;
    }
    (void)finish();
    // References are paired with entries by index. When memory runs out after a reference was
    // stored but before its entry, the pairing is broken, and the references are dropped.
    if (with_references && references.size() != entries.size())
        references.clear();
    article_list_assign(std::move(entries), std::move(references));
    int count = article_count();
    const int sorted = article_thread_sort(
        -1, count, g_settings.mail_thread_mode, false, [](int, int) { return 0; },
        [](int, int, int) {});
    // Entries beyond count after the sort are cut from the list.
    if (count >= 0 && count < article_count())
        g_articles.entries.resize(static_cast<size_t>(count));
    g_articles.references.clear();
    g_articles.has_references = false;
    return sorted < 0 ? -1 : 0;
}

void folder_flag_set(int index, uint16_t bits) {
    if (index < 0 || index >= article_count())
        return;
    article_entry& e = g_articles.entries[static_cast<size_t>(index)];
    const uint16_t before = e.flags;
    e.flags |= bits;
    // A delete mark alone does not make a rewrite due, as a plain update does not store it in the
    // file. Setting a bit that was already set changes nothing either.
    if (e.flags != before && (bits & ~k_article_delete) != 0)
        g_folders.modified = true;
}

void folder_flag_clear(int index, uint16_t bits) {
    if (index < 0 || index >= article_count())
        return;
    article_entry& e = g_articles.entries[static_cast<size_t>(index)];
    const uint16_t before = e.flags;
    // The operands are promoted to int, hence the cast back to 16 bits.
    e.flags = static_cast<uint16_t>(e.flags & ~bits);
    if (e.flags != before && (bits & ~k_article_delete) != 0)
        g_folders.modified = true;
}

int folder_update(bool remove, const std::string* refile_target_path) {
    // Removal goes on even when no mark was changed, because delete marks do not set modified.
    if (!remove && !g_folders.modified)
        return 0;
    const std::string path = folder_real_path(g_folders.current_file);
    int fd_number = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // Reading is enough here, since the new text goes into a replacement and not into this file.
    if (fd_number < 0 && errno == EACCES)
        fd_number = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_number < 0) {
        print_error("Can't read UCB-mail folder file.");
        return 1;
    }
    scoped_fd fd(fd_number);
    folder_lock lock;
    // The lock comes before the stamp, so the comparison below describes the file as it stands
    // while the lock is held.
    if (!lock.acquire(path, fd.get()))
        return 1;
    const folder_stamp now = folder_stamp_of_fd(fd.get());
    // Mail delivered to the folder since it was loaded (a local delivery, a copy of one's own
    // reply) is carried over as it is; any other change refuses the rewrite, since the marks
    // would no longer belong to the messages they were set on.
    const bool grown = now.exists && g_folders.loaded.exists &&
                       now.device == g_folders.loaded.device &&
                       now.inode == g_folders.loaded.inode && now.size > g_folders.loaded.size &&
                       appended_at(fd.get(), g_folders.loaded.size);
    auto changed = [] {
        print_error("UCB-mail folder file was changed by another program; not rewritten.");
        return 1;
    };
    // For a folder loaded at 5000 bytes and now 5600, the rewrite goes on if it is the same file
    // and a message starts at the old end. Just the joint is tested here; the loop below checks
    // the offsets of the loaded messages.
    if (!(now == g_folders.loaded) && !grown)
        return changed();
    char start[8] = {};
    ssize_t n = ::pread(fd.get(), start, 7, 0);
    if (!folder_text_is_folder(std::string_view(start, n > 0 ? static_cast<size_t>(n) : 0))) {
        print_error("Unexpected UCB-mail folder file format.");
        return 1;
    }
    struct stat st {};
    (void)::fstat(fd.get(), &st);
    folder_replacement replacement;
    if (!replacement.begin(path, st.st_mode)) {
        print_error("Can't save new UCB-mail folder file.");
        return 1;
    }
    refile_target target;
    if (refile_target_path) {
        // Opened before anything is copied, so a target that is locked or unusable ends the call
        // with both folders unchanged.
        if (!target.open(*refile_target_path)) {
            print_error("Can't append UCB-mail folder file.");
            return 1;
        }
        show_progress_lang("リファイル中です。", "Refiling.");
    } else if (remove) {
        show_progress_lang("削除中です。", "Removing.");
    } else {
        show_progress_lang("更新中です。", "Updating.");
    }

    // Message k of the file belongs to the list entry numbered k (the list may be sorted).
    std::vector<int> entry_of(static_cast<size_t>(article_count()) + 2, -1);
    // If sorting put message 3 first, entry_of[3] is 0. Numbers without an entry keep -1, and slot
    // 0 is unused because numbering starts at 1.
    for (int i = 0; i < article_count(); ++i) {
        const int number = g_articles.entries[static_cast<size_t>(i)].number;
        if (number > 0 && number < static_cast<int>(entry_of.size()))
            entry_of[static_cast<size_t>(number)] = i;
    }
    std::FILE* out = replacement.file();
    bool ok = true;
    off_t written = 0;
    bool line_open = false;  // the last text written did not end its line
    bool crlf = false;       // the folder's lines end in CR LF: the Status line's too
    // Counts the bytes put out, so that written is the offset in the new file where the next text
    // lands; new_offsets is built from it. A failed write clears ok, which ends the loop.
    auto put = [&](std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
            ok = false;
        written += static_cast<off_t>(text.size());
        if (!text.empty())
            line_open = text.back() != '\n';
    };
    folder_line_reader reader(fd.get());
    std::string_view line;
    int number = 0;
    const article_entry* entry = nullptr;
    // Tells what to do with the current line. status_header means inside an old Status field,
    // whose continuation lines are dropped with it. refiled is the state of a message being taken
    // out, whether it goes to a target or is just deleted.
    enum class part { before, header, status_header, body, refiled } where = part::before;
    bool removing = false;
    bool in_place = true;  // every loaded message starts where it did
    std::vector<off_t> new_offsets;
    // Writes the new Status line and the empty line ending the header. Old Status fields are left
    // out during copying, so a message ends up with one, in its own line ending: "Subject:
    // hi\r\n\r\n" gains "Status: RO\r\n" before the empty line. Needs a non-null entry, which
    // holds because the header states are entered only for messages that have one.
    auto end_header = [&] {
        const char* end = crlf ? "\r\n" : "\n";
        if (line_open)
            put(end);  // a header cut off by the end of the file
        put(entry->has(k_article_read) ? "Status: RO" : "Status: O");
        put(end);
        put(end);
    };
    while (ok && reader.next(line)) {
        if (is_separator(line)) {
            // Must run before entry moves on to the next message, or that message's read mark
            // would be written here.
            if (where == part::header || where == part::status_header)
                end_header();  // a header that ran into the next message
            ++number;
            const size_t loaded = g_folders.offsets.size();
            const off_t at = reader.line_offset();
            // A loaded message must begin where it did at loading, and the first one beyond them
            // must not begin before the old end. With three messages loaded from 5000 bytes, a
            // fourth separator at 4200 means the old part has changed, and the marks can no longer
            // be matched to messages.
            if ((static_cast<size_t>(number) <= loaded &&
                 at != g_folders.offsets[static_cast<size_t>(number - 1)]) ||
                (static_cast<size_t>(number) == loaded + 1 && at < g_folders.loaded.size)) {
                in_place = false;
                break;
            }
            const int index =
                number < static_cast<int>(entry_of.size()) ? entry_of[static_cast<size_t>(number)] : -1;
            entry = index >= 0 ? &g_articles.entries[static_cast<size_t>(index)] : nullptr;
            // Without remove, a message marked for deletion is copied like the others.
            removing = remove && entry && entry->has(k_article_delete);
            if (removing) {
                where = part::refiled;
                // A refiled message is copied byte for byte, so the target gets the Status line
                // from the file and not the mark now in the list.
                if (refile_target_path && !target.write(line))
                    ok = false;
                continue;
            }
            // Recorded for messages that stay, before the separator is written, so the offset
            // points at the separator itself.
            new_offsets.push_back(written);
            // A message without an entry (delivered since loading) is copied as it is.
            where = entry ? part::header : part::body;
            put(line);
            continue;
        }
        switch (where) {
            case part::before:
                put(line);  // the empty line a folder may open with
                break;
            case part::refiled:
                if (refile_target_path && !target.write(line))
                    ok = false;
                break;
            case part::header:
            case part::status_header:
                // Taken from the latest header line, the empty one included. A last line without a
                // line feed leaves the earlier finding in force.
                if (line.back() == '\n')
                    crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
                if (blank_line(line)) {
                    // The empty line itself is not copied, because end_header writes one.
                    end_header();
                    where = part::body;
                } else if (starts_nocase(header_text(line), "Status:")) {
                    where = part::status_header;
                } else if (where == part::status_header && (line[0] == ' ' || line[0] == '\t')) {
                    // the rest of the old Status field goes with it
                } else {
                    where = part::header;
                    // Any other field ends an old Status field, so its own continuation lines are
                    // kept.
                    put(line);
                }
                break;
            case part::body:
                put(line);
                break;
        }
    }
    // Every message that was loaded must still be there (what came after it is new).
    if (ok && !reader.failed() && static_cast<size_t>(number) < g_folders.offsets.size())
        in_place = false;
    // Both files are put back before the message is shown: the replacement is discarded and the
    // text added to the target is cut off.
    if (!in_place) {
        replacement.abort();
        target.undo();
        return changed();
    }
    // The last message may consist of a header alone; it still gets its Status line.
    if (ok && (where == part::header || where == part::status_header))
        end_header();
    ok = ok && !reader.failed();
    // The refiled messages reach the disk in the target before this folder loses them.
    if (ok && refile_target_path)
        ok = target.sync();
    // Coming after the target's sync, a stop between the two steps leaves a refiled message in
    // both folders instead of in neither.
    if (ok)
        ok = replacement.commit();
    if (!ok) {
        replacement.abort();
        target.undo();
        print_error("Can't update UCB-mail folder file.");
        return 1;
    }
    // Harmless when no target was opened. It has to follow the commit, since until then a failure
    // must still be able to take the appended text back.
    target.keep();
    lock.release();
    g_folders.modified = false;
    if (remove) {
        // The messages are numbered anew: the list must be loaded again before the next
        // rewrite or extraction, which until then take the folder for changed.
        g_folders.loaded = folder_stamp{};
        g_folders.offsets.clear();
    } else {
        // The rewrite changed the file, so stamp and offsets are replaced together. Mail carried
        // over now counts among the offsets although it has no list entry, and a later update
        // again copies it as it is.
        g_folders.loaded = folder_stamp_of(path);
        g_folders.offsets = std::move(new_offsets);
    }
    return 0;
}

int folder_message_extract(int number, const std::string& output) {
    if (number < 1)
        return 1;
    scoped_fd fd(open_for_reading(g_folders.current_file));
    if (fd.get() < 0)
        return 1;
    // Where the message starts is known from loading, as long as nobody changed the file.
    off_t start = 0;
    int seen = 0;
    // With a matching stamp, reading starts right at the message. For number 5, seen is set to 4
    // and the first line read, its separator, makes it 5. Otherwise separators are counted from
    // the top of the file.
    if (folder_stamp_of_fd(fd.get()) == g_folders.loaded &&
        static_cast<size_t>(number) <= g_folders.offsets.size()) {
        start = g_folders.offsets[static_cast<size_t>(number - 1)];
        seen = number - 1;
        if (::lseek(fd.get(), start, SEEK_SET) != start)
            return 1;
    }
    folder_line_reader reader(fd.get());
    std::string_view line;
    file_ptr out;
    while (reader.next(line)) {
        if (is_separator(line)) {
            ++seen;
            // The separator of the following message ends the copy.
            if (seen > number)
                break;
            if (seen == number) {
                // The output is opened once the message has been found, so a number past the last
                // message creates no file and returns 1.
                out = extract_file_open(output);
                if (!out)
                    return 1;
            }
        }
        if (out && std::fwrite(line.data(), 1, line.size(), out.get()) != line.size())
            return 1;
    }
    if (!out)
        return 1;
    // Buffered text may fail to reach the file as late as this flush, so success is not reported
    // before it.
    return std::fflush(out.get()) == 0 && !reader.failed() ? 0 : 1;
}

int folder_message_view(int number, int view_mode) {
    const std::string contents = make_temp_name("UC");
    const std::string view = make_temp_name("UV");
    // A failed extraction can leave a partial file, so the temporary file is removed on this path
    // as well.
    if (folder_message_extract(number, contents) != 0) {
        temp_file_remove(contents);
        return 1;
    }
    const int shown = show_with_pager(contents, view, view_mode, std::to_string(number));
    temp_file_remove(contents);
    return shown == 0 ? 0 : 1;
}

int folder_create_path(const std::string& path) {
    // O_EXCL makes an existing file an error instead of opening it. The umask can take bits away
    // from the mode given here, so fchmod afterwards sets exactly 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        refuse("フォルダが作成できませんでした。", "Can't create folder.");
        return 1;
    }
    (void)::fchmod(fd, 0600);
    ::close(fd);
    return 0;
}

int folder_create(const std::string& name) {
    // A name, not a path: nothing outside the folder directory.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        refuse("フォルダが作成できませんでした。", "Can't create folder.");
        return 1;
    }
    return folder_create_path(folder_path_of(name));
}

int folder_delete(const std::string& name) {
    const std::string path = folder_path_of(name);
    struct stat st {};
    // The tests run left to right and stop at the first that fails, so unlink is reached just for
    // an empty regular file directly in the folder directory. A folder that still holds mail is
    // refused.
    if (name.find('/') != std::string::npos || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size != 0 || ::unlink(path.c_str()) != 0) {
        refuse("フォルダが削除できませんでした。", "Can't delete folder.");
        return 1;
    }
    return 0;
}

int folder_position(const std::string& name) {
    int position = 0;
    for (size_t i = 0; i < g_folders.folders.size(); ++i) {
        // Needs the list sorted by name. The result is the last folder not after the given name,
        // or 0 if there is none: with a, c and e, "c" and "d" both give 1. A name no longer in the
        // list thus still gives a nearby position.
        if (g_folders.folders[i].name <= name)
            position = static_cast<int>(i);
    }
    return position;
}

int folder_search(bool backward, int count, int& position) {
    const std::string pattern = search_prompt(backward ? k_search_backward : k_search_forward);
    // An empty pattern counts as a cancelled search: 0 is returned and position stays.
    if (pattern.empty())
        return 0;
    count = std::min(count, static_cast<int>(g_folders.folders.size()));
    const int step = backward ? -1 : 1;
    // Starts beside the current folder and does not wrap round. From position 2 of 5, forward
    // tries 3 and 4, backward 1 and 0. position changes just on a match.
    for (int i = position + step; i >= 0 && i < count; i += step) {
        if (find_ignoring_case(g_folders.folders[static_cast<size_t>(i)].name, pattern) !=
            std::string_view::npos) {
            show_message_lang("見つけました。", "Search succeed.");
            position = i;
            return 0;
        }
    }
    show_message_lang("見つかりませんでした。", "Search failed.");
    return 1;
}

}  // namespace qavel
