// Reads a menu entry's Exec key the way GLib reads it (the key file's string rules, the
// quoting rules of g_shell_parse_argv, then "%%" as '%') and prints the program it starts.
// Ends with 1 and GLib's complaint when GLib refuses the value.
//   desktop_entry_probe <file.desktop>
#include <glib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: desktop_entry_probe <file.desktop>\n");
    return 2;
  }
  GKeyFile* file = g_key_file_new();
  GError* err = nullptr;
  gchar* exec = nullptr;
  gchar** args = nullptr;
  gint count = 0;
  if (g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, &err))
    exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, &err);
  if (!err) g_shell_parse_argv(exec, &count, &args, &err);
  const int status = err ? 1 : 0;
  if (err) std::fprintf(stderr, "%s\n", err->message);
  else {
    std::string program = args[0];
    for (std::size_t at = program.find("%%"); at != std::string::npos; at = program.find("%%", at + 1))
      program.erase(at, 1);
    std::printf("%s\n", program.c_str());
  }
  if (err) g_error_free(err);
  g_strfreev(args);
  g_free(exec);
  g_key_file_free(file);
  return status;
}
