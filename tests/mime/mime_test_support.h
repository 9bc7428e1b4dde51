// Shared helpers of the MIME tests: captured warnings and clean global state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/settings.h"
#include "mime/mime_state.h"
#include "screen/message.h"

namespace qavel::mime_test {

inline std::vector<std::string>& captured() {
    static std::vector<std::string> messages;
    return messages;
}

inline void capture(message_kind, std::string_view text) { captured().emplace_back(text); }

// Every test starts from the default settings, an empty MIME state and no messages.
class mime_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_reset();
        app_state_reset();
        mime_state_reset();
        captured().clear();
        message_set_sink(capture);
    }
    void TearDown() override {
        message_set_sink(nullptr);
        mime_state_reset();
    }
    static int count(std::string_view text) {
        int n = 0;
        for (const auto& m : captured()) {
            if (m.find(text) != std::string::npos)
                ++n;
        }
        return n;
    }
};

}  // namespace qavel::mime_test
