// Name use: which built-in variables a compiled program refers to, so the drivers build only the
// optional environments a program needs.
#pragma once

#include "formula/compiler/ir/ir.h"
#include "formula/runtime/environment.h"

namespace runtime {

// programUsesName: some instruction's expression, or an argument of one of its modifiers,
// holds a name node whose name is in `names` (compared exactly). Any depth is safe.
bool programUsesName(const ir::Program& program, const NameSet& names);

// namesUsed: the members of `names` that the program refers to in the same way.
NameSet namesUsed(const ir::Program& program, const NameSet& names);

}  // namespace runtime
