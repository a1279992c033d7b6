/*
 * Calls the front end with the arguments after the program name and returns its status as the exit
 * code.
 */
#include "cli/front.hpp"

int main(int argc, char** argv) { return derevu::cli::run_front({argv + 1, argv + argc}); }
