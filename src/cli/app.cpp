#include "cli/app.h"

namespace folian::cli {

int run(int, char**) { return 0; }

}  // namespace folian::cli
