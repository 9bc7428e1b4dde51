// qavel-kconv: a line filter over the kanji converters, for files and for comparing with
// other converters.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kanji/kanji.h"

namespace {

using qavel::kanji_code;

constexpr const char* k_usage =
    "usage: qavel-kconv [-j | -s | -e | -u | -d] [-J | -S | -E | -U] [-h]\n"
    "Reads standard input and writes standard output, a line at a time.\n"
    "  -j  convert to JIS (ISO-2022-JP)\n"
    "  -s  convert to SJIS (Shift-JIS)\n"
    "  -e  convert to EUC (EUC-JP), the default\n"
    "  -u  convert to UTF-8\n"
    "  -d  print the detected code of each line (ASCII, JIS, SJIS, EUC, UNKNOWN,\n"
    "      ERROR or UTF-8), one per line\n"
    "  -J, -S, -E, -U  the code assumed for a line that fits both SJIS and EUC or\n"
    "      neither: JIS, SJIS (the default), EUC or UTF-8\n"
    "  -h  show this text\n";

constexpr size_t k_read_block = 1 << 16;
constexpr size_t k_write_block = 1 << 16;

struct options {
    kanji_code target = kanji_code::euc;
    kanji_code assumed = kanji_code::sjis;
    bool detect = false;
};

// Parses the options; returns -1 to go on, else the exit status.
int parse_options(int argc, char** argv, options& opt) {
    int c;
    while ((c = getopt(argc, argv, "jseudJSEUh")) != -1) {
        switch (c) {
            case 'j':
                opt.target = kanji_code::jis;
                opt.detect = false;
                break;
            case 's':
                opt.target = kanji_code::sjis;
                opt.detect = false;
                break;
            case 'e':
                opt.target = kanji_code::euc;
                opt.detect = false;
                break;
            case 'u':
                opt.target = kanji_code::utf8;
                opt.detect = false;
                break;
            case 'd':
                opt.detect = true;
                break;
            case 'J':
                opt.assumed = kanji_code::jis;
                break;
            case 'S':
                opt.assumed = kanji_code::sjis;
                break;
            case 'E':
                opt.assumed = kanji_code::euc;
                break;
            case 'U':
                opt.assumed = kanji_code::utf8;
                break;
            case 'h':
                std::fputs(k_usage, stdout);
                return 0;
            default:
                std::fputs(k_usage, stderr);
                return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "qavel-kconv: unexpected argument %s\n", argv[optind]);
        std::fputs(k_usage, stderr);
        return 2;
    }
    return -1;
}

class line_filter {
public:
    explicit line_filter(const options& opt) : opt_(opt) { out_.reserve(k_write_block * 2); }

    // One line without its line feed; newline tells whether it had one.
    bool line(std::string_view text, bool newline) {
        if (opt_.detect) {
            out_ += qavel::kanji_code_names[static_cast<int>(qavel::kanji_detect(text))];
            out_ += '\n';
        } else {
            qavel::kanji_to_code(converted_, text, opt_.assumed, opt_.target);
            out_ += converted_;
            if (newline) {
                out_ += '\n';
            }
        }
        return out_.size() < k_write_block || flush();
    }

    bool flush() {
        bool ok = std::fwrite(out_.data(), 1, out_.size(), stdout) == out_.size();
        out_.clear();
        return ok;
    }

private:
    const options& opt_;
    std::string converted_;
    std::string out_;
};

int run(const options& opt) {
    line_filter filter(opt);
    std::string pending;
    std::string block(k_read_block, '\0');
    bool ok = true;
    size_t got;
    while (ok && (got = std::fread(block.data(), 1, block.size(), stdin)) > 0) {
        std::string_view data(block.data(), got);
        size_t start = 0;
        size_t nl;
        while (ok && (nl = data.find('\n', start)) != std::string_view::npos) {
            if (pending.empty()) {
                ok = filter.line(data.substr(start, nl - start), true);
            } else {
                pending.append(data.substr(start, nl - start));
                ok = filter.line(pending, true);
                pending.clear();
            }
            start = nl + 1;
        }
        pending.append(data.substr(start));
    }
    if (ok && !pending.empty()) {
        ok = filter.line(pending, false);
    }
    if (std::ferror(stdin)) {
        std::fputs("qavel-kconv: cannot read standard input\n", stderr);
        return 1;
    }
    if (!ok || !filter.flush() || std::fflush(stdout) != 0) {
        std::fputs("qavel-kconv: cannot write standard output\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    int status = parse_options(argc, argv, opt);
    if (status >= 0) {
        return status;
    }
    return run(opt);
}
