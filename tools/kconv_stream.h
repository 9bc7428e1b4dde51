// The filter of qavel-kconv: a file descriptor to another in large blocks, each line
// detected and converted on its own, as the line converters do it.
#pragma once

#include <cstddef>

#include "kanji/kanji.h"

namespace qavel {

struct kconv_options {
    kanji_code target = kanji_code::euc;
    kanji_code assumed = kanji_code::sjis;
    bool detect = false;  // write the detected code of each line instead
};

enum class kconv_status { ok, read_failed, write_failed };

// Large enough that a read, a write or a hand-over to a worker costs little beside the
// conversion, small enough that a block and its output stay in the cache.
inline constexpr size_t k_kconv_block = 1 << 18;

// Reads in_fd to its end. Every line (without its line feed; a last line may lack one) is
// converted exactly as kanji_to_code converts it alone, whatever its length and wherever
// the blocks fall. Blocks of whole lines are converted by `workers` threads at once (0:
// as many as the processors this process may run on, up to eight; 1: in this thread) and
// written in their order. block sets the read size (tests use small ones).
kconv_status kconv_stream(int in_fd, int out_fd, const kconv_options& opt,
                          size_t block = k_kconv_block, int workers = 0);

}  // namespace qavel
