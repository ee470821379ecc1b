/*
 * Hands the command line to runApplication and returns its exit code.
 */
#include "ShellApplication.h"

int main(int argc, char** argv) { return tarnwell::runApplication(argc, argv); }
