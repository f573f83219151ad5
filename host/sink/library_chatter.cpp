/*
 * Points descriptor 2 at an anonymous memory file, so that what is written there is collected
 * rather than shown. The constructor begins this, pause() and resume() switch the descriptor back
 * and forth, and finish() ends it and condenses the text. Descriptor 2 belongs to the whole
 * process, so output from other threads is caught as well.
 */
#include "host/sink/library_chatter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "host/sink/shown_name.h"

namespace host::sound {
namespace {

// More than any library says on opening; the rest is not kept.
constexpr size_t kMostBytes = 4096;

void redirect(int from, int to) {
  while (dup2(from, to) < 0 && errno == EINTR) {
  }
}

}  // namespace

LibraryChatter::LibraryChatter() {
  memory_ = memfd_create("zingtap-library-chatter", MFD_CLOEXEC);
  if (memory_ < 0) return;
  // The copy gets number 3 or higher, clear of the standard descriptors. EBADF means descriptor 2
  // was closed, and put_back() then closes it again.
  saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 && errno != EBADF) {
    close(memory_);
    memory_ = -1;
    return;
  }
  redirect(memory_, 2);
  capturing_ = true;
}

LibraryChatter::~LibraryChatter() {
  finish();
  if (memory_ >= 0) close(memory_);
}

void LibraryChatter::put_back() {
  if (saved_ >= 0) redirect(saved_, 2);
  else close(2);
}

void LibraryChatter::pause() {
  if (!capturing_ || paused_) return;
  paused_ = true;
  put_back();
}

void LibraryChatter::resume() {
  if (!capturing_ || !paused_) return;
  paused_ = false;
  redirect(memory_, 2);
}

std::string LibraryChatter::finish() {
  if (!capturing_) return {};
  capturing_ = false;
  if (!paused_) put_back();
  if (saved_ >= 0) {
    close(saved_);
    saved_ = -1;
  }
  std::vector<char> text(kMostBytes);
  ssize_t got;
  // Reads from offset 0, since the writes have moved the file's own offset to the end.
  do got = pread(memory_, text.data(), text.size(), 0);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return {};
  text.resize(static_cast<size_t>(got));
  std::string out, line;
  std::set<std::string> seen;
  auto take = [&] {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty() && seen.insert(line).second)
      out += (out.empty() ? "" : "; ") + shown_name(line);
    line.clear();
  };
  for (const char c : text) {
    if (c == '\n') take();
    else line += c;
  }
  // The last line may lack a newline: "a\nb\na" gives "a; b".
  take();
  return out;
}

}  // namespace host::sound
