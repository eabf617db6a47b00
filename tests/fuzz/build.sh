#!/bin/sh
# Builds fuzz targets in build-fuzz/ at the top of the tree: clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, the whole program's code instrumented;
# warnings are errors, as in scripts/test, which builds every target with it.
#   tests/fuzz/build.sh [TARGET...]   (default: every target, fuzz_targets)
# The executables land in build-fuzz/tests/fuzz/.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZIPKOPIA_WERROR=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZIPKOPIA_FUZZ=ON >/dev/null
[ $# -gt 0 ] || set -- fuzz_targets
for target in "$@"; do
  cmake --build "$top/build-fuzz" --target "$target"
done
