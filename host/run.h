#pragma once
// Builds the host machine from the real process (command line, terminal, standard output,
// sound) and runs the program on it.
namespace host {
int run(int argc, char** argv);
}
