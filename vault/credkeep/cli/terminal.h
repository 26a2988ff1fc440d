// Terminal input: lines read one at a time (so successive prompts take successive lines of a
// pipe) and hidden input with the terminal's echo switched off.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "vault/vault/store.h"

namespace credkeep {

// The longest line read for a value or a passphrase: a value's own bound.
inline constexpr size_t kMaxLine = vault::maxValueBytes;

// stdinIsTerminal: standard input is a character device.
bool stdinIsTerminal();

// echoOff switches echo off on standard input's terminal. `restore` switches it back (it does
// nothing when echo was never switched off); `interactive` is false when standard input is
// not a character device. Canonical mode goes off with echo, so that no length limit of the
// terminal cuts the line (readLine edits it). While echo is off, SIGINT, SIGTERM, SIGQUIT and
// SIGHUP restore the terminal before the process ends, so an interrupted prompt never leaves
// it mute.
struct EchoState {
  std::function<void()> restore;
  bool interactive = false;
};
EchoState echoOff(int fd);

// Why no line was read.
struct LineFault {
  enum Kind {
    kTooLong,        // longer than the cap
    kTerminalLimit,  // a terminal in canonical mode may have cut it
    kReadError,      // standard input failed (err holds errno)
  } kind;
  int err = 0;
};
using LineRead = std::expected<std::string, LineFault>;

// readLine reads standard input up to the next newline (or the end of input), drops every
// carriage return, trims white space and, when `interactive`, writes a newline to standard
// error. The input is taken in blocks, yet never beyond the newline: the rest belongs to the
// next prompt of this run, or to the next program that reads the same input. An input set
// non-blocking is waited for. At a terminal with canonical mode off (echoOff), the line is
// edited here as the terminal would: erase, word erase, kill, literal next, end of input at
// the start of a line. A line longer than `cap` bytes is not read further.
LineRead readLine(bool interactive, size_t cap);

// readHidden writes `prompt` and ": " to standard error (at a terminal only) and reads one
// line with echo off. A line beyond `cap` bytes (or one a terminal may have cut) ends the run
// with exit code 2 and "<what>太长：…"; a read error with exit code 1.
std::string readHidden(std::string_view prompt, std::string_view what = "输入", size_t cap = kMaxLine);

// readAccount prompts and reads one echoed line of at most `cap` bytes; used only at a
// terminal.
std::string readAccount(std::string_view prompt, size_t cap);

}  // namespace credkeep
