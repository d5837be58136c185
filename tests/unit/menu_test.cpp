/*
 * Checks parse_accelerator: each accepted text must yield the expected GDK key value and modifier
 * mask, and each rejected text must fail with an error that starts with the fixed prefix. The
 * cases show that modifier words match regardless of case, that a letter key maps to its
 * lower-case keysym, and that in "Ctrl++" the second "+" is the key itself.
 */
#include "shell/menu.hpp"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace vindle::shell {
namespace {

TEST(Accelerator, Parse) {
  struct Case {
    const char* text;
    unsigned key;
    unsigned modifiers;
  };
  const Case ok[] = {
      {"CmdOrCtrl+Q", GDK_KEY_q, GDK_CONTROL_MASK},
      {"cmdorctrl+q", GDK_KEY_q, GDK_CONTROL_MASK},
      {"CommandOrControl+Shift+N", GDK_KEY_n, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
      {"Super+1", GDK_KEY_1, GDK_SUPER_MASK},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"Escape", GDK_KEY_Escape, 0},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(a->key, c.key);
    EXPECT_EQ(a->modifiers, c.modifiers);
  }
  const char* bad[] = {"", "Ctrl+", "Hyper+Q", "Ctrl+NoSuchKey"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    auto a = parse_accelerator(t);
    ASSERT_FALSE(a.has_value());
    EXPECT_TRUE(a.error().starts_with("invalid accelerator `")) << a.error();
  }
}

}  // namespace
}  // namespace vindle::shell
