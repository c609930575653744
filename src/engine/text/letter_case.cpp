#include <unicode/uchar.h>

#include "zelvor/text.h"

namespace zelvor {

namespace {

// The letters whose case the sentence rules look at: Latin-1, Latin Extended-A, the
// Romanian comma letters, Greek (tonos forms and the basic block) and Cyrillic with the
// Ukrainian and other extensions. Case itself comes from the Unicode tables.
bool in_cased_scripts(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x17F) ||
         (c >= 0x218 && c <= 0x21B) || (c >= 0x386 && c <= 0x3CE) ||
         (c >= 0x400 && c <= 0x45F) || (c >= 0x490 && c <= 0x4BF);
}

}  // namespace

int letter_case(char32_t c) {
  if (!in_cased_scripts(c)) return 0;
  if (u_isupper(static_cast<UChar32>(c))) return 1;
  if (u_islower(static_cast<UChar32>(c))) return -1;
  return 0;
}

char32_t lower_letter(char32_t c) {
  if (letter_case(c) != 1) return c;
  // Dotted capital I pairs with the dotless small one, as the letters next to it do.
  if (c == 0x130) return 0x131;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

}  // namespace zelvor
