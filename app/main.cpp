#include <unistd.h>

#include "app/run.h"
#include "host/signals/signals.h"

int main(int argc, char** argv) {
  // Before anything else: a signal in the start-up must not end the process unheard.
  host::signals::hold_until_installed();
  const int code = app::run(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  return code;  // the leak check runs at exit
#else
  // All of ours is done: the terminal given back, the sound device closed, every byte written
  // with write(2), nothing in a stdio buffer. What exit() would add is the libraries' own tidying:
  // the 28 that a sound server's client library brings each free their memory on the way out,
  // and touching each one's code for it made the process 0.37 MB bigger at its very end. The
  // kernel frees it all at once.
  _exit(code);
#endif
}
