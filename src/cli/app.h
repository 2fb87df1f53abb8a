#pragma once

namespace folian::cli {

// The program's entry: dispatches the command line and returns the exit status.
int run(int argc, char** argv);

}  // namespace folian::cli
