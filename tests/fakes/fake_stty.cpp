// A stand-in for stty in flow tests: `stty size` prints $FAKE_STTY_SIZE
// ("ROWS COLS", or any text a test wants the console to cope with) when it is
// set, and fails otherwise, as the real stty does without a terminal. The
// console then falls back to 24 rows and 80 columns.
#include <cstdlib>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  const char* size = std::getenv("FAKE_STTY_SIZE");
  if (argc == 2 && std::strcmp(argv[1], "size") == 0 && size != nullptr) {
    std::cout << size << "\n";
    return 0;
  }
  std::cerr << "stty: 'standard input': Inappropriate ioctl for device\n";
  return 1;
}
