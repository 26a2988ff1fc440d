/*
 * Finds the currently published generation of market files and opens a named database inside it,
 * read-only. OpenGenerations wraps a filesync store in a Generation resolver, and NewFileStore
 * pairs that resolver with candidate sources and limits. FileStore::Open resolves the current
 * generation again on each call, then returns the connection together with that generation's ID.
 * Store and resolver failures become ErrNoGeneration, with their cause kept as text only.
 */
#include <utility>

#include "common/format.h"
#include "common/text.h"
#include "reference/reference/reference.h"

namespace reference {

const common::Error ErrBadQuery = common::Error("invalid reference query");
const common::Error ErrNoGeneration = common::Error("no market file generation has been published");
const common::Error ErrNotFound = common::Error("no such reference record");

namespace {

// StoreGeneration is the resolver over a filesync store.
class StoreGeneration final : public Generation {
 public:
  explicit StoreGeneration(filesync::Store store) : store_(std::move(store)) {}
  common::Result<filesync::Resolved> Current() const override { return store_.Current(); }

 private:
  filesync::Store store_;
};

}  // namespace

common::Result<std::shared_ptr<const Generation>> OpenGenerations(std::string_view root) {
  // A root made only of spaces counts as blank; any other root is passed on untrimmed.
  if (common::TrimSpace(root).empty()) {
    return common::Fail(common::Errorf("%w: a generations root is required", ErrNoGeneration));
  }
  auto store = filesync::NewStore(std::string(root));
  // Only the message survives, so the store's own causes, such as a missing path, no longer match
  // with Is.
  if (!store) return common::Fail(common::Errorf("%w: %s", ErrNoGeneration, store.error().Message()));
  return std::shared_ptr<const Generation>(std::make_shared<StoreGeneration>(std::move(*store)));
}

common::Result<FileStore> NewFileStore(std::shared_ptr<const Generation> generation,
                                       std::vector<std::shared_ptr<const CandidateSource>> sources,
                                       const Limits& limits) {
  // Resolve calls generation_ without checking it, so a null resolver must be refused here.
  if (generation == nullptr) return common::Fail("reference store requires a generation resolver");
  return FileStore(std::move(generation), std::move(sources), limits);
}

common::Result<filesync::Resolved> FileStore::Resolve() const {
  auto resolved = generation_->Current();
  if (!resolved) return common::Fail(common::Errorf("%w: %s", ErrNoGeneration, resolved.error().Message()));
  return resolved;
}

common::Result<FileStore::Opened> FileStore::Open(std::string_view file) const {
  auto resolved = TR_TRY(Resolve());
  // This never fails for a bad file: a missing or irregular one is reported by the first Ping or
  // Prepare.
  return Opened{OpenReadOnly(resolved.Dir, file), std::move(resolved.ID)};
}

}  // namespace reference
