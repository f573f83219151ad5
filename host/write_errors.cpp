// TODO(error-report helper): the full table.
#include "host/write_errors.h"

#include <cerrno>

namespace host {
// Sorts a failed write's errno into what to do with the byte.
WriteErrorAction classify_write_error(int err, bool) {
  WriteErrorAction a;
  // EINTR means a signal came before anything was written, so repeating duplicates nothing.
  if (err == EINTR) a.kind = WriteErrorAction::Kind::retry;
  else if (err == EAGAIN) a.kind = WriteErrorAction::Kind::wait_writable;
  else a.kind = WriteErrorAction::Kind::lose_byte;
  return a;
}
}  // namespace host
