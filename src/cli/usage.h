#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace folian::cli {

// The program's usage text: thirteen lines, without the final line end.
std::string_view usageText();

// Writes the usage text and one line end.
void printUsage(std::FILE* err = stderr);

// "folian VERSION (commit COMMIT, built TIME)\n".
std::string versionLine();

}  // namespace folian::cli
