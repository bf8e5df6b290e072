/*
 * Hands the process straight to TalvineMain, whose result is the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return talvine::TalvineMain(argc, argv); }
