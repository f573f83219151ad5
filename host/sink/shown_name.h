#pragma once
// A name from the environment (a file, a server, a sink), made fit for a message to a terminal:
// a control in it must not act there. Every note that names something the user's environment
// chose shows it through this, so that all show it the same way.
#include <string>
#include <string_view>

namespace host::sound {

// Each control shown as '?': the C0 controls and DEL, and the C1 controls (U+0080 to U+009F) a
// terminal may act on, whether encoded in UTF-8 or, where the locale's character set is not
// UTF-8 or the byte is no part of a UTF-8 character, as single bytes 80h to 9Fh.
std::string shown_name(std::string_view name);
// The same with the character set given: "UTF-8" or another (as nl_langinfo(CODESET) names it).
std::string shown_name(std::string_view name, std::string_view codeset);

}  // namespace host::sound
