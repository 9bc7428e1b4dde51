// What the article select mode takes from other subsystems, in one place, and the group
// selection it lets tests replace.
#include "article/article_select_links.h"

#include <string_view>

#include "net/nntp.h"
#include "news/group_select.h"

namespace qavel {

namespace {
group_selector g_selector = nullptr;
}

void article_select_set_group_selector(group_selector selector) { g_selector = selector; }

result article_select_group(const std::string& name) {
    return g_selector ? g_selector(name) : nntp_group(name);
}

int article_select_unread_group(int group, int direction) {
    return group_select_unread_group(group, direction);
}

bool article_select_later_key(int key) {
    static constexpr std::string_view k_later = "";
    return key > 0 && key < 0x80 && k_later.find(static_cast<char>(key)) != std::string_view::npos;
}

}  // namespace qavel
