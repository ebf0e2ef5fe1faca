// libimagequant's qsort in the page. It sorts a palette by how often each
// colour is used with a comparison that never says "equal", so the order of
// colours used as often is the sort's own: the machine's C library sorts by
// merging (halves of n / 2 and the rest, each sorted alike, then merged,
// the second half's element first wherever the comparison says it goes
// first), the page's otherwise. Sorted the same way here, a palette has its
// colours in the order that celimport gives them, and a show its bytes.
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

using Compare = int (*)(const void*, const void*);

void Merge(unsigned char* base, size_t n, size_t size, Compare compare, unsigned char* scratch) {
  if (n <= 1) return;
  const size_t n1 = n / 2;
  const size_t n2 = n - n1;
  unsigned char* b1 = base;
  unsigned char* b2 = base + n1 * size;
  Merge(b1, n1, size, compare, scratch);
  Merge(b2, n2, size, compare, scratch);
  unsigned char* out = scratch;
  size_t left = n1, right = n2;
  while (left > 0 && right > 0) {
    if (compare(b1, b2) <= 0) {
      std::memcpy(out, b1, size);
      b1 += size;
      --left;
    } else {
      std::memcpy(out, b2, size);
      b2 += size;
      --right;
    }
    out += size;
  }
  // what is left of the first half goes to the end; the second half's rest is in place
  if (left > 0) std::memcpy(out, b1, left * size);
  std::memcpy(base, scratch, (n - right) * size);
}

}  // namespace

// libimagequant is compiled for the page with qsort named so (web/CMakeLists.txt).
extern "C" void studio_liq_qsort(void* base, size_t n, size_t size, Compare compare) {
  if (n <= 1 || size == 0) return;
  std::vector<unsigned char> scratch(n * size);
  Merge(static_cast<unsigned char*>(base), n, size, compare, scratch.data());
}
