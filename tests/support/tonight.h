// What tests ask of the run's record of tonight's archives.
#pragma once

#include <set>
#include <string>

#include "common/run_vars.h"

namespace test_support {

/// The archives the run built and found not verified: those no delivery touches.
inline std::set<std::string> failed_archives(const common::RunVars& v) {
  std::set<std::string> names;
  for (const common::ArchiveRecord& a : v.run.record()->archives)
    if (a.failed()) names.insert(a.name);
  return names;
}

}  // namespace test_support
