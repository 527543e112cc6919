#!/usr/bin/env bash
# Installs, with apt-get, whatever of the project's Debian packages this machine lacks.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686   # the modules' cross toolchain
  libunicorn-dev libcapstone-dev               # emulated CPU, disassembler
  g++-multilib                                 # the native runner, a static i386 program
  qemu-user-static                             # runs it where the kernel runs no 32-bit code
  libseccomp-dev                               # confines the runner under QEMU (seccomp allowlist)
  libfreetype-dev libfontconfig-dev libpng-dev fonts-liberation
  libcli11-dev nlohmann-json3-dev
  python3-jsonschema                           # checks the tool's JSON against its schema in tests
  man-db groff-base                            # gaugehost's man page, checked as man reads it
  libcpp-httplib-dev                           # gaugehost serve's web server
  chromium chromium-driver python3-selenium    # its page tested in a real browser
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev                  # libFuzzer and sanitizers
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (${missing[*]}) and not root; install them first" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
