/*
 * Hands the arguments after argv[0] to cli::run; its return is the exit status.
 */
#include "cli/run.hpp"

int main(int argc, char** argv) { return derevu::cli::run({argv + 1, argv + argc}); }
