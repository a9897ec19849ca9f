#!/usr/bin/env bash
# Installs what is missing, builds the package preset (release without tests and
# benchmarks, build/package), and makes the Debian packages zelo-api, zelo-sim, zelo-mqtt and
# libzelo-mq-client-dev with CPack, and checks them (scripts/check-package.sh: lintian,
# and an install and purge of zelo-mqtt). The .deb files are left in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
# The package preset: installed under /usr (paths in the CMake and pkg-config files,
# multiarch library directory), the distribution's C++ runtime and linker, and
# warnings that do not stop the build.
cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)"
rm -rf build/cpack
cpack --config build/package/CPackConfig.cmake -B build/cpack
rm -f build/*.deb
mv build/cpack/*.deb build/
for deb in build/*.deb; do
  echo "$deb"
  dpkg-deb --field "$deb" Package Version Depends | sed 's/^/  /'
done
scripts/check-package.sh build
