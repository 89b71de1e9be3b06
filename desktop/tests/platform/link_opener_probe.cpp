// Opens the URL given as its only argument, so that a test can give GIO a fresh environment of
// its own: prints "opened" and exits 0, or prints "error: " and the reason and exits 1.

#include <iostream>

#include "platform/link_opener/link_opener.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: link_opener_probe <url>\n";
    return 2;
  }
  auto opened = platform::open_url(argv[1]);
  if (!opened) {
    std::cout << "error: " << opened.error() << std::endl;
    return 1;
  }
  std::cout << "opened" << std::endl;
  return 0;
}
