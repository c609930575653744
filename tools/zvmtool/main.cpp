#include <cstdio>

int main() {
  std::fputs("zvmtool: not built yet\n", stderr);
  return 1;
}
