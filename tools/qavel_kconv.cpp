// qavel-kconv: a line filter over the kanji converters, for files and for comparing with
// other converters.
#include <unistd.h>

#include <cstdio>

#include "kanji/kanji.h"
#include "kconv_stream.h"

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

// Parses the options; returns -1 to go on, else the exit status.
int parse_options(int argc, char** argv, qavel::kconv_options& opt) {
    // An int, since getopt ends with -1, which a plain char can't hold on platforms where it is
    // unsigned; the loop would then never stop.
    int c;
    // Letters take effect in order, so the last of -j, -s, -e, -u and -d decides the mode: "-d -u"
    // converts to UTF-8, while "-u -d" prints detected codes.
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
                // The assumed code is separate from the mode: these four leave detect and target
                // alone, so "-d -E" still detects.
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
                // Returns at once, so letters after -h are not looked at. Help that was asked for
                // goes to standard output with status 0; usage errors go to standard error with 2.
                std::fputs(k_usage, stdout);
                return 0;
            default:
                std::fputs(k_usage, stderr);
                return 2;
        }
    }
    // getopt leaves optind at the first operand. File names are refused here, before any input is
    // read.
    if (optind < argc) {
        std::fprintf(stderr, "qavel-kconv: unexpected argument %s\n", argv[optind]);
        std::fputs(k_usage, stderr);
        return 2;
    }
    // Negative, so it can't be mistaken for the exit statuses 0 and 2 above.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    qavel::kconv_options opt;
    int status = parse_options(argc, argv, opt);
    // Zero must stop here too, or -h would go on to wait for input.
    if (status >= 0) {
        return status;
    }
    // Block size and workers keep their defaults: reads of 1 << 18 = 262144 bytes and up to eight
    // threads.
    switch (qavel::kconv_stream(STDIN_FILENO, STDOUT_FILENO, opt)) {
        case qavel::kconv_status::ok:
            return 0;
        case qavel::kconv_status::read_failed:
            std::fputs("qavel-kconv: cannot read standard input\n", stderr);
            return 1;
        case qavel::kconv_status::write_failed:
            std::fputs("qavel-kconv: cannot write standard output\n", stderr);
            return 1;
    }
    // Reached only by a value outside the enumerators, which then counts as failure.
    return 1;
}
