// credkeep: the command-line vault of credentials.
#include "vault/credkeep/cli/frame.h"

int main(int argc, char** argv) { return credkeep::Main(argc, argv); }
