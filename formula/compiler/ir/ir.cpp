/*
 * Builds and prints the intermediate program's node store. Nodes come from chunks that double from
 * 16 up to 4096 entries, and a chunk is never freed or moved until its Program dies. Argument
 * lists use chunks in the same way, and bound values use a deque, so every pointer handed out
 * stays valid as the program grows and when it moves. Sexpr and Dump print trees with an explicit
 * stack, so a tree's depth never reaches the call stack. Dump adds one line for each instruction
 * and one for each look-ahead reference.
 */
#include "formula/compiler/ir/ir.h"

#include <algorithm>
#include <limits>
#include <new>
#include <variant>

#include "common/format.h"

namespace ir {

// Only the span's offsets are kept, cast to 32 bits; the program's line table turns them back into
// positions.
Expr& Program::NewExpr(ExprKind kind, const span::Span& where) {
  return NewExpr(kind, static_cast<uint32_t>(where.Start.Offset), static_cast<uint32_t>(where.End.Offset));
}

Expr& Program::NewExpr(ExprKind kind, uint32_t start, uint32_t end) {
  // Ids are 32-bit: a program that would need more nodes than that cannot be held anyway.
  if (nodes_ >= std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  // A new chunk is made only when the current one is full: sizes run 16, 32, 64 and so on up to
  // 4096, then stay at 4096. Older chunks stay where they are, so nodes already made keep their
  // addresses.
  if (nodesLeft_ == 0) {
    // Chunks grow from small to kChunk nodes, so a small program stays small.
    nodeChunk_ = chunks_.empty() ? kFirstChunk : std::min(nodeChunk_ * 2, kChunk);
    chunks_.push_back(std::make_unique<Expr[]>(nodeChunk_));
    nodesLeft_ = nodeChunk_;
  }
  // Takes the next free slot: in a 16-node chunk with 16 left this is index 0, and with 1 left it
  // is index 15. Ids count across all chunks, so they stay dense from 0.
  Expr& e = chunks_.back()[nodeChunk_ - nodesLeft_--];
  e.Kind = kind;
  e.Id = static_cast<uint32_t>(nodes_++);
  e.Start = start;
  e.End = end;
  return e;
}

// Hands out `count` consecutive slots, each set to null, and points the call at them. A count of
// zero gives an empty list and leaves the store untouched.
std::span<const Expr*> Program::NewArgs(Expr& call, size_t count) {
  if (count == 0) {
    call.Args = {};
    return {};
  }
  if (count > argsLeft_) {
    // Chunks grow like the node chunks; a list longer than the next chunk gets one of its own
    // size. What is left of the current chunk stays unused.
    argChunk_ = argChunks_.empty() ? kFirstChunk : std::min(argChunk_ * 2, kChunk);
    // For example, once argChunk_ has reached 4096, a 10000-argument list gets a 10000-slot chunk
    // of its own, while argChunk_ stays at 4096 for the next growth step.
    const size_t size = std::max(count, argChunk_);
    argChunks_.push_back(std::make_unique<const Expr*[]>(size));
    argsLeft_ = size;
    argsEnd_ = argChunks_.back().get() + size;
  }
  // Slots are taken from the front of the free region, where argsEnd_ - argsLeft_ is the first
  // unused slot.
  const std::span<const Expr*> slots(argsEnd_ - argsLeft_, count);
  argsLeft_ -= count;
  // The slots are cleared so that a list from NewArgs reads as absent arguments until the caller
  // fills them in.
  std::ranges::fill(slots, nullptr);
  call.Args = slots;
  return slots;
}

void Program::SetArgs(Expr& call, std::span<const Expr* const> args) {
  // Copied first: `args` may be the call's own list.
  const std::vector<const Expr*> copy(args.begin(), args.end());
  // NewArgs points call.Args at fresh slots before the copy fills them, and the old slots are left
  // as they were.
  std::ranges::copy(copy, NewArgs(call, copy.size()).begin());
}

// Values past catalog::kMaxBound are dropped, so BoundCount never exceeds it. Each call that has
// values gets its own fixed-size array in the deque, and adding at the deque's end never moves the
// arrays already there.
void Program::SetBoundValues(Expr& call, std::span<const std::optional<double>> values) {
  const size_t count = std::min(values.size(), catalog::kMaxBound);
  call.BoundCount = static_cast<uint8_t>(count);
  call.BoundValues = nullptr;
  // With no values, BoundValues stays null, which matches a BoundCount of 0.
  if (count == 0) return;
  auto& kept = bound_.emplace_back();
  std::ranges::copy(values.first(count), kept.begin());
  call.BoundValues = kept.data();
}

namespace {

// Prints without recursion. Each popped node writes its opening text, then pushes its closing text
// and its children in reverse order, so they pop in source order.
void AppendExpr(std::string& out, const Expr* root) {
  // Work items are a node still to print or text to emit after its children.
  using Item = std::variant<const Expr*, std::string_view>;
  std::vector<Item> stack;
  stack.emplace_back(root);
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (auto* text = std::get_if<std::string_view>(&item)) {
      out.append(*text);
      continue;
    }
    const Expr* e = std::get<const Expr*>(item);
    // An absent child, such as a NewArgs slot that was never filled, prints as <nil>.
    if (e == nullptr) {
      out.append("<nil>");
      continue;
    }
    switch (e->Kind) {
      case ExprKind::Number:
        out.append(common::FormatG(e->Number));
        break;
      case ExprKind::String:
        out.append(common::Quote(e->Text));
        break;
      case ExprKind::Name:
        out.append(e->Name);
        break;
      case ExprKind::Call:
        out.append(e->Name);
        if (e->Future) {
          out.push_back('[');
          out.append(e->FutureKind.view());
          out.push_back(']');
        }
        out.push_back('(');
        stack.emplace_back(std::string_view(")"));
        // Arguments are pushed last to first, with a space before each one except the first. So
        // MA(C 5) pops as C, a space, 5, and then the closing parenthesis.
        for (size_t i = e->Args.size(); i-- > 0;) {
          stack.emplace_back(e->Args[i]);
          if (i > 0) stack.emplace_back(std::string_view(" "));
        }
        break;
      case ExprKind::Unary:
      case ExprKind::Binary:
        out.push_back('(');
        out.append(Text(e->Op));
        stack.emplace_back(std::string_view(")"));
        stack.emplace_back(e->Right);
        stack.emplace_back(std::string_view(" "));
        // A unary node pushes no Left, so it prints as (- A), while a binary node prints as (+ A
        // B).
        if (e->Kind == ExprKind::Binary) {
          stack.emplace_back(e->Left);
          stack.emplace_back(std::string_view(" "));
        }
        break;
    }
  }
}

}  // namespace

std::string Sexpr(const Expr& root) {
  std::string out;
  AppendExpr(out, &root);
  return out;
}

std::string Dump(const Program& program) {
  std::string out = "program " + program.Dialect + " nodes=" + std::to_string(program.NodeCount);
  if (program.HasFuture) out.append(" future");
  out.push_back('\n');
  for (const Instruction& in : program.Instructions) {
    out.append(Name(in.Kind));
    out.push_back(' ');
    out.append(in.Name);
    // Assignments print with ':=' and outputs with ':'.
    out.append(in.Kind == InstructionKind::Assign ? " := " : " : ");
    AppendExpr(out, in.Expr);
    for (const Modifier& mod : in.Modifiers) {
      out.append(", ");
      out.append(mod.Name);
      // A modifier without arguments prints as its bare name, such as COLORRED; one with arguments
      // prints as LINETHICK(2).
      if (mod.Args.empty()) continue;
      out.push_back('(');
      for (size_t i = 0; i < mod.Args.size(); ++i) {
        if (i > 0) out.push_back(' ');
        AppendExpr(out, mod.Args[i]);
      }
      out.push_back(')');
    }
    if (in.Future) out.append(" future");
    out.push_back('\n');
  }
  for (const FutureReference& ref : program.FutureReferences) {
    out.append("ref " + ref.Output + " " + ref.Function + " " + ref.Kind + " [");
    for (size_t i = 0; i < ref.Path.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(ref.Path[i]);
    }
    // Only the reference's start offset is printed.
    out.append("] @" + std::to_string(ref.Span.Start.Offset) + "\n");
  }
  return out;
}

}  // namespace ir
