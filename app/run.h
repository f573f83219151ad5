#pragma once
// The composition root: builds the host machine from the real process (command line, terminal, standard output,
// sound) and runs the program on it.
namespace pc {
struct Faults;
}

namespace app {

// faults: what a test build arranges to go wrong inside the PC; the shipped program passes none.
int run(int argc, char** argv, pc::Faults* faults = nullptr);

}  // namespace app
