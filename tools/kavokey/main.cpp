// kavokey: drives the token-access library from a shell.
#include <string>
#include <vector>

#include "Cli.h"

int main(int argc, char **argv) {
    return kavokey::Main(std::vector<std::string>(argv + 1, argv + argc));
}
