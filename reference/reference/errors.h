// The three kinds of failure of the reference readers; callers test for them with common::Is.
#pragma once

#include "common/error.h"

namespace reference {

// The query's arguments are missing or malformed.
extern const common::Error ErrBadQuery;      // "invalid reference query"
// The generation cannot be resolved, or lacks a file or table a reader needs.
extern const common::Error ErrNoGeneration;  // "no market file generation has been published"
// The generation holds no record that answers the query.
extern const common::Error ErrNotFound;      // "no such reference record"

}  // namespace reference
