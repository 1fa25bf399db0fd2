#pragma once
// The build identity of a file the program loads or starts (util/module_file.hpp) is an ELF
// note of that file: name "BrimTalk", type 1, the identity with its terminating zero. The
// program reads it from the file and uses the file only when it names the program's own.
#include <cstddef>
#include <cstdint>

inline constexpr char kBtNoteName[] = "BrimTalk";
inline constexpr std::uint32_t kBtNoteType = 1;

template <std::size_t N>
struct BtBuildNote {
  std::uint32_t name_size, desc_size, type;
  char name[(sizeof kBtNoteName + 3) / 4 * 4];
  char desc[(N + 3) / 4 * 4];
};

// Puts the note of `identity` (a string literal) into the file being built.
#define BT_BUILD_NOTE(identity)                                                                                   \
  [[gnu::used, gnu::section(".note.brimtalk.build"), gnu::aligned(4)]] static const BtBuildNote<sizeof(identity)> \
      bt_build_note = {sizeof kBtNoteName, sizeof(identity), kBtNoteType, "BrimTalk", identity}
