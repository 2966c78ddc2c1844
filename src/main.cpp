/*
 * Program entry: hands the arguments to the command layer and returns its exit status.
 */
#include "cli/commands.hpp"

int main(int argc, char** argv) { return trel::cli::Main(argc, argv); }
