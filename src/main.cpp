/*
 * Starts the program by calling vindle::run and exiting with its result.
 */
#include "lib.hpp"

int main() { return vindle::run(); }
