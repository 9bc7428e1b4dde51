// The manual page names every keyword of the settings table, and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/settings.h"

namespace qavel {
namespace {

// The keywords of the SETTINGS section: each entry is ".TP" followed by ".B keyword".
std::set<std::string> manual_keywords() {
    std::ifstream in(std::string(QAVEL_SOURCE_DIR) + "/doc/qavel.1");
    std::set<std::string> keywords;
    std::string line;
    bool in_settings = false;
    bool after_tp = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            in_settings = line == ".SH SETTINGS";
            continue;
        }
        if (in_settings && after_tp && line.rfind(".B ", 0) == 0)
            keywords.insert(line.substr(3));
        after_tp = line == ".TP";
    }
    return keywords;
}

TEST(manual_page, lists_every_setting_keyword) {
    const std::set<std::string> documented = manual_keywords();
    std::set<std::string> table;
    for (const setting_row& row : settings_table())
        table.insert(row.keyword);
    for (const std::string& k : table)
        EXPECT_TRUE(documented.count(k)) << k << " is missing from doc/qavel.1";
    for (const std::string& k : documented)
        EXPECT_TRUE(table.count(k)) << k << " is in doc/qavel.1 but not a setting";
    EXPECT_EQ(documented.size(), table.size());
}

}  // namespace
}  // namespace qavel
