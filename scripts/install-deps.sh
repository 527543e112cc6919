#!/usr/bin/env bash
# Installs, with apt-get, whatever of the project's Debian packages this machine lacks:
#   install-deps.sh build   what the modules and gaugehost build and run with (./build.sh)
#   install-deps.sh test    that, and what the tests, the fuzzing run and the bench use
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-i686 binutils-mingw-w64-i686   # the modules' cross toolchain
  libunicorn-dev libcapstone-dev               # emulated CPU, disassembler
  g++-multilib                                 # the native runner, a static i386 program
  libseccomp-dev                               # confines the runner under QEMU (seccomp allowlist)
  libfreetype-dev libfontconfig-dev libpng-dev fonts-liberation
  libcli11-dev nlohmann-json3-dev
  libxml2-dev                                  # play's JUnit XML report
  libcpp-httplib-dev                           # gaugehost serve's web server
  wine32:i386                                  # the Windows engine: Wine's loader and USER32
)
case ${1:-test} in
  build) ;;
  test)
    packages+=(
      python3-jsonschema                         # checks the tool's JSON against its schema
      man-db groff-base                          # gaugehost's man page, checked as man reads it
      chromium chromium-driver python3-selenium  # serve's page tested in a real browser
      libgtest-dev libgmock-dev libbenchmark-dev
      valgrind                                   # the bench counts a command's instructions
      clang-16 libclang-rt-16-dev                # libFuzzer and sanitizers
    )
    ;;
  *) echo "install-deps: unknown set '$1' (build or test)" >&2; exit 2 ;;
esac
# QEMU's user mode runs the native runner, and Wine, where the kernel runs no 32-bit code. Wine
# needs QEMU 10 or later (Debian 12's own 7.2 cannot carry it), which bookworm-backports has:
# its qemu-user is built statically, as the confined runner needs.
backports_qemu=qemu-user/bookworm-backports
qemu_version_needed=1:10

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
qemu_version=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || true)
if [[ -z $qemu_version ]] || dpkg --compare-versions "$qemu_version" lt "$qemu_version_needed"; then
  missing+=("$backports_qemu")
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages (${missing[*]}) and not root; install them first" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  # wine32 is an i386 package; QEMU 10 comes from bookworm-backports.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat > /etc/apt/sources.list.d/bookworm-backports.sources <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
