/*
 * Hands the whole program to XVApplicationMain and returns its exit status.
 */
#include "shell/XVApplicationMain.h"

int main(int argc, char** argv) { return XVApplicationMain(argc, argv); }
