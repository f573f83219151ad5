#pragma once
// The composition root: builds the host machine from the real process (command line, terminal, standard output,
// sound) and runs the program on it.
#include <functional>

namespace pc {
class Machine;
}

namespace app {

int run(int argc, char** argv);
// The same, with a hook that may adjust the machine before the program starts (test builds use
// it to inject faults; the shipped program has none).
int run(int argc, char** argv, const std::function<void(pc::Machine&)>& prepare);

}  // namespace app
