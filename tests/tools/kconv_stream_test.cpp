// Tests of qavel-kconv's block filter against the line converters it stands for.
#include "kconv_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qavel {
namespace {

// What converting each line alone gives: the filter must write exactly this.
std::string line_by_line(std::string_view text, const kconv_options& opt) {
    std::string out;
    std::string converted;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        // With no line feed left nl is npos, and substr then takes the whole rest as the last
        // line.
        std::string_view line = text.substr(0, nl);
        if (opt.detect) {
            out += kanji_code_names[static_cast<int>(kanji_detect(line))];
            // Detection reports one name per line and ends it with a line feed even when the last
            // input line has none; conversion below adds one only where the input had it.
            out += '\n';
        } else {
            kanji_to_code(converted, line, opt.assumed, opt.target);
            out += converted;
            if (nl != std::string_view::npos) {
                out += '\n';
            }
        }
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return out;
}

// An unnamed temporary file that goes away when closed. The tests use only its descriptor, so no
// stdio buffer comes between them and the filter.
class temp_file {
  public:
    temp_file() : file_(std::tmpfile()) {}
    ~temp_file() {
        if (file_) {
            std::fclose(file_);
        }
    }
    int fd() const { return fileno(file_); }
    void put(std::string_view text) {
        // pwrite leaves the file offset alone; the seek after it makes sure that the filter, which
        // uses plain read, starts at the first byte.
        ASSERT_EQ(::pwrite(fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ::lseek(fd(), 0, SEEK_SET);
    }
    std::string get() const {
        // Seeking to the end yields the size. pread then reads from offset 0, wherever the
        // filter's writes left the offset.
        std::string text(static_cast<size_t>(::lseek(fd(), 0, SEEK_END)), '\0');
        if (::pread(fd(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            // Returned in place of the content, so that a short read shows up as a mismatch in the
            // caller's comparison.
            text = "unreadable";
        }
        return text;
    }

  private:
    std::FILE* file_;
};

std::string filtered(std::string_view text, const kconv_options& opt, size_t block, int workers) {
    temp_file in;
    temp_file out;
    in.put(text);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(kconv_stream(in.fd(), out.fd(), opt, block, workers), kconv_status::ok);
    return out.get();
}

// The escape sequences that switch JIS text to two-byte characters and back to ASCII.
const std::string k_jis_in = "\x1b$B";
const std::string k_jis_out = "\x1b(B";

TEST(kconv_stream, writes_what_the_line_converters_write) {
    const std::string euc = "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xb5\xad\xbb\xf6";  // 日本語の記事
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea";                         // 日本語
    const std::string utf8 = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";             // 日本語
    std::string long_1023(1023, 'x');
    for (size_t i = 0; i + 2 < long_1023.size(); i += 7) {
        // Replaces two bytes by two, so the line keeps its 1023 bytes while two-byte characters
        // fall at many different offsets.
        long_1023.replace(i, 2, "\xa4\xa2");
    }
    std::string long_line;
    for (int i = 0; i < 300; ++i) {
        // 13 bytes each time, 3900 in all: blocks of up to 1024 bytes cannot hold the line, so the
        // reader has to go on past the block size to find its end.
        long_line += euc + " ";
    }
    struct row {
        const char* note;
        std::string text;
    };
    // clang-format off
    const std::vector<row> rows = {
        {"empty input", ""},
        {"one line feed", "\n"},
        {"empty lines", "\n\n\n"},
        {"codes mixed line by line", euc + "\n" + sjis + "\n" + utf8 + "\nascii\n" +
            k_jis_in + "F|K\\" + k_jis_out + "\n"},
        {"no line feed at the end", "ascii\n" + euc},
        {"CR LF line ends", euc + "\r\n" + sjis + "\r\n\r\n"},
        {"a lone CR inside a line", "a\rb\n" + euc + "\r" + euc + "\n"},
        // Each line starts in ASCII, whatever the line before left open.
        {"JIS left open at a line end", k_jis_in + "F|K\\\nF|K\\\n" + k_jis_in + "\n"},
        {"half a character before a line feed", "\xb0\n\xa1\xb0\xa1\n\x93\n\xfa"},
        {"a 1023-byte line and one of 1024", long_1023 + "\n" + long_1023 + "y\n"},
        {"a line longer than every block", long_line + "\n" + euc + "\n" + long_line},
        {"control bytes and NUL", std::string("a\0b\x07\x1b\n\x7f\x01", 9) + euc + "\n"},
    };
    // clang-format on
    const kconv_options options[] = {
        {kanji_code::jis, kanji_code::sjis, false}, {kanji_code::sjis, kanji_code::sjis, false},
        {kanji_code::euc, kanji_code::euc, false},  {kanji_code::utf8, kanji_code::sjis, false},
        {kanji_code::euc, kanji_code::sjis, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.note);
        for (const kconv_options& opt : options) {
            // Packs both options into one number: the tens digit is 1 for detection, the units are
            // the target code.
            SCOPED_TRACE(static_cast<int>(opt.target) + 10 * opt.detect);
            // Computed once per option set, since neither the block size nor the worker count may
            // change the output.
            const std::string want = line_by_line(r.text, opt);
            // Blocks that split lines, characters and CR LF pairs at every place, converted
            // here and by workers, which must keep their order.
            for (size_t block : {1, 2, 3, 5, 16, 63, 1024, 4096, 1 << 18}) {
                // 1 converts in the calling thread, 3 goes through the worker pool.
                for (int workers : {1, 3}) {
                    SCOPED_TRACE(testing::Message() << block << " " << workers);
                    ASSERT_EQ(filtered(r.text, opt, block, workers), want);
                }
            }
        }
    }
}

// With no count given, the threads follow the processors the process may use: all of them,
// and a single one (taskset -c 0), which converts in the calling thread.
TEST(kconv_stream, default_thread_count_follows_the_allowed_processors) {
    const std::string euc = "\xc6\xfc\xcb\xdc\xb8\xec";   // 日本語
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea";  // 日本語
    std::string text;
    for (int i = 0; i < 500; ++i) {
        // Every third line is in the other code, so the code has to be detected line by line even
        // inside one chunk.
        text += (i % 3 == 0 ? sjis : euc) + " " + std::to_string(i) + "\n";
    }
    const kconv_options opt{kanji_code::utf8, kanji_code::sjis, false};
    const std::string want = line_by_line(text, opt);
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    // A worker count of 0 asks for the default.
    EXPECT_EQ(filtered(text, opt, 64, 0), want);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor from the allowed set, since processor 0 itself may be outside it.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // The mask now counts one processor, so the default becomes one worker and no pool is started.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(filtered(text, opt, 64, 0), want);
    // Puts the mask back, or later tests in this process would stay on one processor. The check
    // before it is an EXPECT, so a mismatch does not skip this step.
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
}

TEST(kconv_stream, reports_read_and_write_failures) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        // 18890 bytes in all, far more 64-byte chunks than the six slots of a three-worker pool,
        // so the write fails while other chunks are still queued or being converted.
        text += "line " + std::to_string(i) + "\n";
    }
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        // Made anew for each worker count, because the filter moves the read offset.
        temp_file in;
        in.put(text);
        // Opens normally, but each write to it fails with "no space left on device".
        const int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        EXPECT_EQ(kconv_stream(in.fd(), full, kconv_options{}, 64, workers),
                  kconv_status::write_failed);
        ::close(full);

        // A directory can be opened for reading, but read on it fails, which gives a read error
        // without a broken disk.
        const int dir = ::open("/", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir, 0);
        temp_file out;
        EXPECT_EQ(kconv_stream(dir, out.fd(), kconv_options{}, 64, workers),
                  kconv_status::read_failed);
        ::close(dir);
    }
}

}  // namespace
}  // namespace qavel
