#pragma once
// What a sound library writes on standard error while it is opened (the server's client library
// prints its complaints about a configuration file itself, and ALSA's plugin for that server
// loads the same library again): kept off the user's terminal, where it would stand unprefixed
// and twice, and handed back once for the note that says why there is no sound.
#include <string>

namespace host::sound {

class LibraryChatter {
 public:
  LibraryChatter();  // from here standard error goes to memory
  ~LibraryChatter();  // and from here back where it went
  LibraryChatter(const LibraryChatter&) = delete;
  LibraryChatter& operator=(const LibraryChatter&) = delete;
  // Puts standard error back, and returns each different line written meanwhile once, joined by
  // "; ", fit for a terminal; empty when nothing was.
  std::string finish();
  // Puts standard error back until resume(), keeping what was written for finish(): for an
  // opening begun at the start and carried on later.
  void pause();
  void resume();

 private:
  void put_back();

  int memory_ = -1;
  int saved_ = -1;  // standard error as it was; -1: it was closed
  bool capturing_ = false;
  bool paused_ = false;
};

}  // namespace host::sound
