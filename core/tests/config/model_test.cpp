/*
 * Pins default_hotkeys() to six exact bindings in order; quantities are doubles, and the two close
 * actions carry neither quantity nor price offset.
 */
#include "config/config.h"

#include <gtest/gtest.h>

namespace tallomir {
namespace {

TEST(DefaultHotkeysTest, SixBindingsInOrder) {
    const std::vector<HotkeyBinding> expected = {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},   {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},            {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(default_hotkeys(), expected);
}

}  // namespace
}  // namespace tallomir
