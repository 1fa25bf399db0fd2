// Build-time writer of the default window icon's pixels: reads the program's 32
// x 32 PNG icon and writes a C++ source that holds its RGBA bytes (straight
// alpha, rows top to bottom), so the window, the tray and the menu show the one
// picture the icons folder keeps. Usage: iconbytes <icon.png> <out.cpp>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: iconbytes <icon.png> <out.cpp>\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "iconbytes: %s: %s\n", argv[1], image.message);
    return 1;
  }
  if (image.width != 32 || image.height != 32) {
    std::fprintf(stderr, "iconbytes: %s is %ux%u, not 32x32\n", argv[1], image.width, image.height);
    png_image_free(&image);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "iconbytes: %s: %s\n", argv[1], image.message);
    return 1;
  }
  std::string out =
      "// Written by tools/iconbytes from icons/32x32.png: the default window "
      "icon, 32 x 32 pixels,\n"
      "// RGBA with straight alpha, rows top to bottom.\n"
      "#include \"window_icon.hpp\"\n\nnamespace bt::config {\nnamespace {\n"
      "alignas(16) const unsigned char kPixels[kWindowIconBytes] = {";
  char hex[16];
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%s0x%02x,", i % 16 == 0 ? "\n  " : " ", pixels[i]);
    out += hex;
  }
  out +=
      "\n};\n}  // namespace\n\nconst unsigned char* default_window_icon() "
      "{ return kPixels; }\n}  // namespace bt::config\n";
  std::ofstream f(argv[2], std::ios::binary | std::ios::trunc);
  f << out;
  if (!f.flush()) {
    std::fprintf(stderr, "iconbytes: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
