#include "library/index/indexes.h"

#include <memory>

namespace zz::library {

void deriveIndexes(Snapshot& s) {
  s.Index = nullptr;
  s.Index = std::make_shared<const Indexes>(s);
}

}  // namespace zz::library
