// Per-subcommand flag parsing: single- or double-dash long flags that stop at the first
// argument that is not a flag, with the error texts users and scripts already know.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace credkeep {

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // String declares a text flag; Bool a switch. The returned pointers stay valid as long as
  // the set lives. Every flag defaults to "" or off.
  std::string* String(const std::string& name, std::string usage);
  bool* Bool(const std::string& name, std::string usage);

  // Whether the flag appeared on the command line (also with an empty value).
  bool Given(const std::string& name) const { return given_.count(name) > 0; }

  const std::string& name() const { return name_; }
  bool empty() const { return flags_.empty(); }

  // Defaults renders the flag table: per flag in name order "  -name[ string]\n    \t<usage>\n".
  std::string Defaults() const;

  enum class Outcome { kOK, kHelp, kError };
  struct Parsed {
    Outcome outcome = Outcome::kOK;
    std::string error;  // the message for kError, without a newline
    std::vector<std::string> args;  // positional arguments (kOK)
  };
  // Parse reads `args` (the words after the subcommand). A later occurrence of a flag wins.
  Parsed Parse(const std::vector<std::string>& args);

 private:
  struct Flag {
    bool isBool = false;
    std::string usage;
    std::unique_ptr<std::string> text;
    std::unique_ptr<bool> on;
  };
  std::string name_;
  std::map<std::string, Flag> flags_;
  std::map<std::string, bool> given_;
};

}  // namespace credkeep
