// Fuzzes the MIME header-word decoder and encoder, the transfer decoders and the header parsers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kanji/kanji.h"
#include "mime/mime_header.h"
#include "mime/mime_transfer.h"
#include "mime/mime_words.h"

namespace qavel {
// The decoders' warnings; the screen is not part of this program.
void print_warning(const char*, ...) {}
}  // namespace qavel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qavel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    mime_decode_words(text, out, kanji_code::sjis);
    mime_unfold_header(text, out, kanji_code::euc);
    mime_encode_words(text, out);
    mime_read_convert(out, text, kanji_code::jis);
    mime_send_convert(out, text, kanji_code::euc);

    // Whatever is encoded must decode again.
    std::string encoded;
    if (mime_encode_words(text, encoded) >= 0) {
        std::string decoded;
        mime_decode_words(encoded, decoded, kanji_code::jis);
    }

    out.clear();
    mime_b64_decode(text, out);
    out.clear();
    mime_q_decode(text, out);
    out.clear();
    mime_qp_decode(text, out);
    std::string broken(text);
    break_long_line(broken);
    for (size_t start = 0, nl; start <= broken.size(); start = nl + 1) {
        nl = broken.find('\n', start);
        if (nl == std::string::npos)
            nl = broken.size();
        if (nl - start > k_break_line_bytes + 3)
            __builtin_trap();
    }

    // Quoted-printable lines stay within 76 characters and decode to the text again (JIS
    // text to the same characters: a soft break may close and reopen two-byte text).
    const size_t first_end = text.find('\n');
    const std::string_view line =
        first_end == std::string_view::npos ? text : text.substr(0, first_end + 1);
    for (bool jis : {false, true}) {
        std::string qp;
        mime_qp_encode_line(line, jis, qp);
        for (size_t start = 0, nl; start < qp.size(); start = nl + 1) {
            nl = qp.find('\n', start);
            if (nl == std::string::npos)
                nl = qp.size();
            if (nl - start > 76)
                __builtin_trap();
        }
        std::string decoded;
        mime_qp_decode(qp, decoded);
        if (!jis && decoded != line)
            __builtin_trap();
        if (decoded != line) {
            std::string a;
            std::string b;
            jis_to_euc(a, line);
            jis_to_euc(b, decoded);
            if (a != b)
                __builtin_trap();
        }
    }

    int type = 0;
    int subtype = 0;
    const size_t pos = mime_parse_content_type(text, type, subtype);
    std::string value;
    if (pos != std::string_view::npos) {
        mime_get_parameter(text.substr(pos), "boundary=", value);
    }
    mime_get_parameter(text, "name=", value);
    if (value.size() > k_mime_parameter_max)
        __builtin_trap();
    value.clear();
    mime_get_file_name(text, "filename", value, kanji_code::sjis);
    if (value.size() > k_mime_parameter_max)
        __builtin_trap();
    int encoding = 0;
    mime_parse_encoding(text, encoding);
    return 0;
}
