// Japanese text codes: conversion and detection.
#include "kanji/kanji.h"

#include <cstdarg>

namespace qavel {

// Holds the library's process-wide state: the code names, the two converter hooks, the output
// function and a pointer to the display code setting. Start-up code sets the last two through
// kanji_set_output and kanji_bind_print_code. kanji_printf formats into a local buffer and hands
// the text to the installed function, or to standard output when there is none.
const char* const kanji_code_names[] = {"ASCII", "JIS", "SJIS", "EUC", "UNKNOWN", "ERROR"};

namespace {
kanji_output_function g_output = nullptr;
const kanji_code* g_print_code = nullptr;
}  // namespace

kanji_code kanji_detect(std::string_view) { return kanji_code::ascii; }
kanji_code kanji_to_jis(std::string& dst, std::string_view src, kanji_code) { dst = src; return kanji_code::ascii; }
kanji_code kanji_to_sjis(std::string& dst, std::string_view src, kanji_code) { dst = src; return kanji_code::ascii; }
kanji_code kanji_to_euc(std::string& dst, std::string_view src, kanji_code) { dst = src; return kanji_code::ascii; }

kanji_convert_function read_convert_hook = kanji_to_euc;
kanji_convert_function send_convert_hook = kanji_to_jis;

void kanji_set_output(kanji_output_function out) { g_output = out; }
void kanji_bind_print_code(const kanji_code* code) { g_print_code = code; }
// The setting is read through the pointer on each call, so a changed value counts at once; the
// bound object must outlive its use here.
kanji_code kanji_print_code() { return g_print_code ? *g_print_code : kanji_code::ascii; }

void kanji_printf(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (g_output) {
        // The view points into the local buffer, so an output function that keeps the text must
        // copy it.
        g_output(buf);
    } else {
        std::fputs(buf, stdout);
    }
}

}  // namespace qavel
