#include "cli/app.h"

int main(int argc, char** argv) { return folian::cli::run(argc, argv); }
