#include <malloc.h>

#include "cli/app.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Every saved document is read, escaped and sent as a fresh buffer of its
  // size. Left to the defaults, buffers of a megabyte come from mmap or are
  // trimmed away on free, and the page faults of touching them again cost
  // more than the work itself. Keep such buffers in the heap for reuse.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
  return folian::cli::run(argc, argv);
}
