/*
 * Hands the command line to host::RunHost and exits with its result.
 */
#include "host/shell/host_entry.h"

int main(int argc, char** argv) { return host::RunHost(argc, argv); }
