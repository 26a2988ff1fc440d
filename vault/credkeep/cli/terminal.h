// Terminal input: lines read byte by byte (so successive prompts take successive lines of a
// pipe) and hidden input with the terminal's echo switched off.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace credkeep {

// stdinIsTerminal: standard input is a character device.
bool stdinIsTerminal();

// echoOff switches echo off on standard input's terminal. `restore` switches it back (it does
// nothing when echo was never switched off); `interactive` is false when standard input is
// not a character device. While echo is off, SIGINT and SIGTERM restore it before the process
// ends, so an interrupted prompt never leaves the terminal mute.
struct EchoState {
  std::function<void()> restore;
  bool interactive = false;
};
EchoState echoOff(int fd);

// readLine reads standard input up to the next newline (or the end of input or a read error),
// drops every carriage return, trims white space and, when `interactive`, writes a newline
// to standard error.
std::string readLine(bool interactive);

// readHidden writes `prompt` and ": " to standard error (at a terminal only) and reads one
// line with echo off.
std::string readHidden(std::string_view prompt);

// readAccount prompts and reads one echoed line; used only at a terminal.
std::string readAccount(std::string_view prompt);

}  // namespace credkeep
