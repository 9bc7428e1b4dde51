// Fuzz target: header field extraction from an article file and from the NNTP stream.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "net/header_extract.h"
#include "net/nntp.h"
#include "net/server_stream.h"
#include "screen/message.h"

namespace {

using namespace qavel;

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void discard(message_kind, std::string_view) {}
void no_sleep(int) {}

// The article text arrives on a connected socket that is then closed, as from a server that
// drops the line in the middle of a reply.
bool open_fake_stream(std::string_view text) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return false;
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(fds[1], text.data() + sent, text.size() - sent);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::close(fds[1]);
    g_news_service.stream.socket.reset(fds[0]);
    g_news_service.stream.buffer = std::make_unique<server_read_buffer>();
    g_app.news_state = service_state::network;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    message_set_sink(discard);
    message_set_sleep(no_sleep);
    if (size < 2)
        return 0;
    const int flags = data[0] & 0x3f;
    const bool from_stream = (data[0] & 0x40) != 0;
    // Small buffers make the size limits bite on short inputs as well.
    const size_t small = 2 + data[1] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::string from = "stale";
    std::string subject;
    std::string lines;
    std::string references;
    std::string xref;
    std::string x_anything;
    // clang-format off
    std::array<header_field, 7> table = {{
        {"From:",       &from,       small},
        {"Subject:",    &subject,    1024},
        {"Lines:",      &lines,      small},
        {"References:", &references, 4096},
        {"Path:",       nullptr,     0},
        {"Xref:",       &xref,       2},
        {"X",           &x_anything, small},
    }};
    // clang-format on

    int count = 0;
    if (from_stream) {
        if (!open_fake_stream(text))
            return 0;
        count = header_extract(nullptr, table, flags);
        server_close(g_news_service.stream);
        g_app.news_state = service_state::dead;
    } else {
        std::FILE* input = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        if (input == nullptr)
            return 0;
        count = header_extract(input, table, flags);
        std::fclose(input);
    }
    if (!(flags & k_header_count_lines))
        check(count == 0);
    for (const header_field& f : table) {
        if (f.value == nullptr)
            continue;
        check(f.value->size() < f.size || *f.value == "stale");
        if ((flags & k_header_clear) && !(flags & (k_header_read | k_header_count_lines)))
            check(f.value->empty());
    }

    // The single-line reader over the same bytes, the way the part list and the pager use it.
    const size_t lf = text.find('\n');
    const auto value = header_value(text.substr(0, lf), "Subject:");
    if (value)
        check(value->find('\n') == std::string::npos);
    return 0;
}
