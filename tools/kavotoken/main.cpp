// kavotoken: creates and describes soft token stores, adds and removes
// slots, sets token figures, initialises tokens and plugs them in and out
// while applications run.
#include <string>
#include <vector>

#include "Cli.h"

int main(int argc, char **argv) {
    return kavotoken::Main(std::vector<std::string>(argv + 1, argv + argc));
}
