#include <cstdio>

int main() {
  std::fputs("zelvor-cli: not built yet\n", stderr);
  return 1;
}
