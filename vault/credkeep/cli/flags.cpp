/*
 * Declares flags into a name-keyed map whose entries own their values, and hands callers pointers
 * into those values. Parse reads the words after a subcommand up to the first non-flag, writes
 * each value straight through the stored pointers and records every flag seen in given_, so
 * callers see the values as soon as Parse returns. Defaults renders the same map, in name order,
 * for help pages.
 */
#include "vault/credkeep/cli/flags.h"

#include "common/format.h"

namespace credkeep {

// Each call allocates a fresh owned string, and a map entry does not move when others are added,
// so earlier pointers survive later declarations.
std::string* FlagSet::String(const std::string& name, std::string usage) {
  Flag& f = flags_[name];
  f.isBool = false;
  f.usage = std::move(usage);
  f.text = std::make_unique<std::string>();
  return f.text.get();
}

bool* FlagSet::Bool(const std::string& name, std::string usage) {
  Flag& f = flags_[name];
  f.isBool = true;
  f.usage = std::move(usage);
  f.on = std::make_unique<bool>(false);
  return f.on.get();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    out += "  -" + name;
    if (!f.isBool) out += " string";
    out += "\n    \t" + f.usage + "\n";
  }
  return out;
}

namespace {

// The boolean spellings a switch accepts after "=".
int parseBool(std::string_view s) {
  // Anything else, including "yes" or "", gives -1, which Parse turns into an error.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return 1;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return 0;
  }
  return -1;
}

}  // namespace

FlagSet::Parsed FlagSet::Parse(const std::vector<std::string>& args) {
  Parsed p;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" or any word not starting with '-' is the first positional argument and ends flag
    // parsing.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      p.outcome = Outcome::kError;
      p.error = "bad flag syntax: " + s;
      return p;
    }
    bool hasValue = false;
    std::string value;
    // Only the first '=' splits, so "-out=a=b" sets out to "a=b", and "-out=" gives an explicit
    // empty value that still counts as given.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // help and h mean a request for help only when the set declares no flag of that name.
      if (name == "help" || name == "h") {
        p.outcome = Outcome::kHelp;
        return p;
      }
      p.outcome = Outcome::kError;
      p.error = "flag provided but not defined: -" + name;
      return p;
    }
    Flag& f = it->second;
    if (f.isBool) {
      if (hasValue) {
        int b = parseBool(value);
        if (b < 0) {
          p.outcome = Outcome::kError;
          p.error = common::Sprintf("invalid boolean value %q for -%s: parse error", value, name);
          return p;
        }
        *f.on = b == 1;
      } else {
        *f.on = true;
      }
    } else {
      if (!hasValue) {
        if (i + 1 >= args.size()) {
          p.outcome = Outcome::kError;
          p.error = "flag needs an argument: -" + name;
          return p;
        }
        // Without '=', a text flag takes the next word even if it begins with '-', so {"-out",
        // "-force"} sets out to "-force".
        value = args[++i];
      }
      *f.text = value;
    }
    given_[name] = true;
  }
  // Example: {"-force", "-out", "a.pkg", "x", "-y"} sets force and out, and leaves {"x", "-y"} as
  // positional arguments.
  p.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

}  // namespace credkeep
