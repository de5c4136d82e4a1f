// Types a long text the keyboard lacks (CJK characters from U+4E00) through
// an input poster of its own on the display, as the bridge would, and prints
// "typing" once the first character is typed. It leads a process group of
// its own, as a program started from a terminal does. For the integration
// tests, which end it in the middle of the text as a crash or its terminal
// would.
//
//   orvane_text_typist DISPLAY CHARACTERS
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "native/host_bridge/x11/x11_input.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DISPLAY CHARACTERS\n", argv[0]);
    return 2;
  }
  setpgid(0, 0);
  const int count = std::stoi(argv[2]);
  std::vector<std::uint32_t> keysyms;
  for (int i = 0; i < count; ++i) keysyms.push_back(0x01000000 | static_cast<std::uint32_t>(0x4E00 + i));
  orvane::native::x11::X11Input input(argv[1]);
  const auto keys = input.keysForText(keysyms);
  if (!keys) return 1;
  bool first = true;
  for (const auto& key : *keys) {
    input.settleTyping(key, std::nullopt);
    if (!input.post(key)) return 1;
    if (first) {
      std::printf("typing\n");
      std::fflush(stdout);
      first = false;
    }
  }
  return 0;
}
