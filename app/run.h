#pragma once
// The composition root: builds the host machine from the real process (command line, terminal, standard output,
// sound) and runs the program on it.
namespace pc {
struct EntryRegs;
}

namespace app {

int run(int argc, char** argv);
// The same with another program on the machine in place of ours; a test build runs one that
// arranges faults and then starts ours.
int run(int argc, char** argv, void (*program)(const pc::EntryRegs& entry));

}  // namespace app
