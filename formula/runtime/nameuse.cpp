#include "formula/runtime/nameuse.h"

#include <vector>

namespace runtime {

namespace {

// visitNames calls `found` with each name node of the program in search order until it returns
// true; an explicit stack keeps deep trees off the call stack.
template <class F>
bool visitNames(const ir::Program& program, F&& found) {
  std::vector<const ir::Expr*> stack;
  auto search = [&](const ir::Expr* root) {
    stack.assign(1, root);
    while (!stack.empty()) {
      const ir::Expr* e = stack.back();
      stack.pop_back();
      if (e == nullptr) continue;
      if (e->Kind == ir::ExprKind::Name && found(e->Name)) return true;
      // Pushed in reverse so that Left, then Right, then the arguments come off first.
      for (auto it = e->Args.rbegin(); it != e->Args.rend(); ++it) stack.push_back(*it);
      stack.push_back(e->Right);
      stack.push_back(e->Left);
    }
    return false;
  };
  for (const ir::Instruction& instruction : program.Instructions) {
    if (search(instruction.Expr)) return true;
    for (const ir::Modifier& modifier : instruction.Modifiers) {
      for (const ir::Expr* arg : modifier.Args) {
        if (search(arg)) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool programUsesName(const ir::Program& program, const NameSet& names) {
  return visitNames(program, [&](std::string_view name) { return names.contains(name); });
}

NameSet namesUsed(const ir::Program& program, const NameSet& names) {
  NameSet used;
  visitNames(program, [&](std::string_view name) {
    if (names.contains(name)) used.emplace(name);
    return false;
  });
  return used;
}

}  // namespace runtime
