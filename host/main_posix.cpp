/*
 * Hands the command line to runFxhost and exits with its result.
 */
#include "host/commands.h"

int main(int argc, char** argv) { return host::runFxhost(argc, argv); }
