#include "run/run.h"

namespace run {

int MAIN(platform::System&, const std::vector<std::string>&) { return 0; }

}  // namespace run
