// The Exec value both desktop entries are written with (the menu entry and the start-at-login
// entry), read back the way GLib reads it: the key file's string rules, then the quoting rules
// of g_shell_parse_argv, then "%%" as '%'.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/desktop_exec.hpp"

namespace {

// The arguments GLib reads from an entry whose Exec key holds `value`; an error text when
// GLib refuses it.
std::vector<std::string> read_back(const std::string& value, std::string* error) {
  const std::string text = "[Desktop Entry]\nType=Application\nName=x\nExec=" + value + "\n";
  GKeyFile* file = g_key_file_new();
  GError* err = nullptr;
  gchar* exec = nullptr;
  gchar** args = nullptr;
  gint count = 0;
  std::vector<std::string> out;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, &err))
    exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &err);
  if (!err) g_shell_parse_argv(exec, &count, &args, &err);
  if (err) {
    *error = err->message;
    g_error_free(err);
  } else {
    for (gint i = 0; i < count; ++i) {
      std::string a = args[i];
      for (std::size_t at = a.find("%%"); at != std::string::npos; at = a.find("%%", at + 1)) a.erase(at, 1);
      out.push_back(a);
    }
  }
  g_strfreev(args);
  g_free(exec);
  g_key_file_free(file);
  return out;
}

TEST(DesktopExec, EveryProgramPathReadsBackAsItself) {
  const std::vector<std::string> paths = {
      "/usr/bin/brimtalk",
      "/opt/with space/brimtalk",
      "/opt/with \"quote\"/brimtalk",
      "/opt/with $HOME/brimtalk",
      "/opt/with `id`/brimtalk",
      "/opt/back\\slash/brimtalk",
      "/opt/back\\\\two/brimtalk",
      "/opt/100%/brimtalk",
      "/opt/it's/brimtalk",
      "/opt/a;b|c&d>e<f~g*h?i#j(k)l=m/brimtalk",
      "/opt/\xed\x95\x9c\xea\xb8\x80/brimtalk",
      "/opt/\\$`\"%/brimtalk",
  };
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{p}, std::vector<std::string>{p, "--hidden", ""}}) {
      auto value = bt::desktop_exec(argv);
      ASSERT_TRUE(value) << value.error();
      std::string error;
      EXPECT_EQ(read_back(*value, &error), argv) << *value << " " << error;
    }
  }
  EXPECT_EQ(bt::desktop_exec({"/usr/bin/brimtalk"}).value(), "/usr/bin/brimtalk");
  EXPECT_EQ(bt::desktop_exec({"/opt/a $b/brimtalk"}).value(), "\"/opt/a \\\\$b/brimtalk\"");
}

TEST(DesktopExec, ControlCharactersAndNonUtf8AreRefused) {
  for (const std::string& p : std::vector<std::string>{"/opt/new\nline/brimtalk", "/opt/tab\there", "/opt/cr\r",
                                                       std::string("/opt/nul\0x", 10), "/opt/\x01", "/opt/del\x7f",
                                                       "/opt/\xff\xfe/brimtalk", "/opt/\xc3"}) {
    auto value = bt::desktop_exec({p});
    ASSERT_FALSE(value) << *value;
    EXPECT_NE(value.error().find("a desktop entry cannot hold"), std::string::npos) << value.error();
  }
}

}  // namespace
