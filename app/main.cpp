#include "app/run.h"
#include "host/signals/signals.h"

int main(int argc, char** argv) {
  // Before anything else: a signal in the start-up must not end the process unheard.
  host::signals::hold_until_installed();
  return app::run(argc, argv);
}
