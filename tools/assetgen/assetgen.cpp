// Build-time generator of the embedded front end: walks the web tree (and the further trees
// the build made, whose keys must not repeat one of another tree), Brotli-compresses every
// file (identical files share one stream) and writes
//   - a blob of all streams, linked into the program with an assembler .incbin, and
//   - a C++ index: an open-addressing hash table of keys to (offset, size) in the blob.
// An alias key answers the same stream as its source key.
// Usage: assetgen <web-root> <out.bin> <out-index.cpp> <out-blob.S> [--root=<tree>]...
//        [--alias=<key>=<source key>]... [--files=<list>]
// With --files, only the files the list names are taken of <web-root>: the list is what git
// tracks there (cmake/tracked_files.cmake), so a file an older build wrote into the tree (its
// deployment settings, push bearer included) or any other stray file stays out. A list that
// says "#walk" (no git here) lets the tree be walked. Either way the names builds are known to
// have written there are left out.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool precompressed(const fs::path& p) {
  static const char* exts[] = {".woff", ".woff2", ".png", ".jpg", ".jpeg", ".gif",
                               ".ogg",  ".mp3",   ".mp4", ".zip", ".webp"};
  std::string e = p.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), ::tolower);
  return std::find(std::begin(exts), std::end(exts), e) != std::end(exts);
}

std::string compress(const std::string& data, int quality) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "assetgen: brotli failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string c_string(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

// Files older builds wrote into the source tree: never front-end files.
constexpr const char* kGeneratedKeys[] = {"/desktop/js/brimtalk/deploy_settings.js"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: assetgen <web-root> <out.bin> <out-index.cpp> <out-blob.S> [--root=<tree>]... "
                 "[--alias=<key>=<source key>]...\n";
    return 2;
  }
  std::vector<fs::path> roots = {argv[1]};
  std::vector<std::pair<std::string, std::string>> aliases;
  std::optional<fs::path> list_file;
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    std::size_t eq = a.find('=', 8);
    if (a.starts_with("--root=")) roots.emplace_back(a.substr(7));
    else if (a.starts_with("--files=")) list_file = a.substr(8);
    else if (a.starts_with("--alias=") && eq != std::string::npos)
      aliases.emplace_back(a.substr(8, eq - 8), a.substr(eq + 1));
    else {
      std::cerr << "assetgen: unknown argument " << a << "\n";
      return 2;
    }
  }
  struct File {
    std::string key;
    fs::path path;
    std::string data;
    int stream = -1;
  };
  // The files the list names, relative to the first tree; nothing when the tree is walked.
  std::optional<std::vector<std::string>> listed;
  if (list_file) {
    std::istringstream in(read_file(*list_file));
    std::string line;
    if (!std::getline(in, line) || (line != "#tracked" && line != "#walk")) {
      std::cerr << "assetgen: " << list_file->string() << " is no list of files\n";
      return 1;
    }
    if (line == "#tracked") {
      listed.emplace();
      while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line.front() == '"') {
          std::cerr << "assetgen: git quotes the file name " << line << "; front-end files need plain names\n";
          return 1;
        }
        listed->push_back(line);
      }
    }
  }
  std::vector<File> files;
  for (const fs::path& root : roots) {
    if (!fs::exists(root)) continue;  // a tree the build has not made (no page libraries)
    const bool first = &root == &roots.front();
    auto generated = [&](const std::string& key) {
      return first && std::find(std::begin(kGeneratedKeys), std::end(kGeneratedKeys), key) != std::end(kGeneratedKeys);
    };
    if (first && listed) {
      for (const std::string& rel : *listed) {
        std::error_code ec;
        // A file deleted since it was added, or a name that is no file, is left out.
        if (!fs::is_regular_file(root / rel, ec) || generated("/" + rel)) continue;
        files.push_back({"/" + rel, root / rel, {}, -1});
      }
      continue;
    }
    for (auto& e : fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), root).generic_string();
      if (generated("/" + rel)) continue;
      files.push_back({"/" + rel, e.path(), {}, -1});
    }
  }
  for (const auto& [key, source] : aliases) {
    auto it = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.key == source; });
    if (it == files.end()) {
      std::cerr << "assetgen: " << key << " names " << source << ", which no tree holds\n";
      return 1;
    }
    files.push_back({key, it->path, {}, -1});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  // A key in two trees is one file only when both hold the same bytes (a copy an older build
  // left in the source tree); otherwise the table would not say which one it answers.
  for (std::size_t i = 1; i < files.size();) {
    if (files[i].key != files[i - 1].key) {
      ++i;
      continue;
    }
    if (read_file(files[i].path) != read_file(files[i - 1].path)) {
      std::cerr << "assetgen: " << files[i].key << " is in two trees with different bytes (" << files[i - 1].path
                << ", " << files[i].path << ")\n";
      return 1;
    }
    std::cerr << "assetgen: " << files[i].path << " is a copy of " << files[i - 1].path << "; remove it\n";
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Identical files share one stream.
  std::map<std::string, int> by_content;
  struct Stream {
    std::string raw;
    std::string packed;
    int quality;
  };
  std::vector<Stream> streams;
  for (auto& f : files) {
    f.data = read_file(f.path);
    auto [it, fresh] = by_content.emplace(f.data, static_cast<int>(streams.size()));
    if (fresh) {
      int q = precompressed(f.path) ? 5 : (f.data.size() > (1u << 20) ? 9 : 11);
      streams.push_back({f.data, {}, q});
    }
    f.stream = it->second;
  }
  by_content.clear();

  std::atomic<size_t> next{0};
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < streams.size();) streams[i].packed = compress(streams[i].raw, streams[i].quality);
    });
  }
  for (auto& t : pool) t.join();

  std::ofstream bin(argv[2], std::ios::binary);
  std::vector<std::uint64_t> offsets;
  std::uint64_t off = 0;
  for (auto& s : streams) {
    offsets.push_back(off);
    bin.write(s.packed.data(), static_cast<std::streamsize>(s.packed.size()));
    off += s.packed.size();
  }
  bin.close();

  size_t slots = 16;
  while (slots < files.size() * 2) slots *= 2;
  std::vector<int> table(slots, -1);
  for (size_t i = 0; i < files.size(); ++i) {
    size_t at = fnv1a(files[i].key) & (slots - 1);
    while (table[at] != -1) at = (at + 1) & (slots - 1);
    table[at] = static_cast<int>(i);
  }

  std::ofstream cpp(argv[3]);
  cpp << "// Generated by assetgen from the web tree. Do not edit.\n"
      << "#include \"assets/asset_table.hpp\"\n\n"
      << "extern \"C\" const unsigned char bt_assets_blob[];\n\n"
      << "namespace bt::assets::generated {\n"
      << "const AssetEntry kEntries[] = {\n";
  for (auto& f : files) {
    auto& s = streams[f.stream];
    cpp << "  {" << c_string(f.key) << ", " << f.key.size() << ", " << offsets[f.stream] << "u, " << s.packed.size()
        << "u, " << s.raw.size() << "u},\n";
  }
  cpp << "};\n"
      << "const int kSlots[] = {";
  for (size_t i = 0; i < slots; ++i) cpp << (i % 32 ? "" : "\n  ") << table[i] << ",";
  cpp << "\n};\n"
      << "extern const AssetTableData kTable;\n"
      << "const AssetTableData kTable = {kEntries, " << files.size() << ", kSlots, " << slots << ", bt_assets_blob, "
      << off << "u};\n"
      << "}  // namespace bt::assets::generated\n";
  cpp.close();

  std::ofstream as(argv[4]);
  as << "/* Generated by assetgen. */\n"
     << "  .section .rodata\n"
     << "  .global bt_assets_blob\n"
     << "  .type bt_assets_blob, @object\n"
     << "  .balign 16\n"
     << "bt_assets_blob:\n"
     << "  .incbin \"" << fs::absolute(argv[2]).string() << "\"\n"
     << "  .byte 0\n"
     << "  .section .note.GNU-stack,\"\",@progbits\n";
  std::cerr << "assetgen: " << files.size() << " files, " << streams.size() << " streams, " << off << " bytes stored\n";
  return 0;
}
