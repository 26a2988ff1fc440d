#include "formula/engine/engineapi/engine.h"

namespace engineapi {

std::shared_ptr<Engine> New() { return std::make_shared<Engine>(); }

}  // namespace engineapi
