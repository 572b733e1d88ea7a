# The Debian packages that the builds and tests need, one place for every script.
# Sourced by scripts/test-all.sh and scripts/demo.sh.
CAP_PACKAGES_NATIVE="cmake ninja-build g++ pkg-config libcli11-dev dpkg-dev libturbojpeg0-dev libgtest-dev googletest libbenchmark-dev libfreetype-dev libfontconfig-dev fonts-liberation fonts-dejavu-core libpng-dev ffmpeg libx11-dev xvfb xauth xdotool imagemagick x11-apps mate-backgrounds libcpp-httplib-dev nlohmann-json3-dev libavcodec-dev libavformat-dev libswscale-dev chromium chromium-driver python3-selenium"
CAP_PACKAGES_FUZZ="clang libclang-rt-14-dev"
CAP_PACKAGES_WINDOWS="g++-mingw-w64-i686 libcli11-dev wine wine32:i386 xvfb xauth unzip"

# cap_missing_packages LIST: prints the packages of LIST that are not installed.
cap_missing_packages() {
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=
    case "$status" in *" installed") ;; *) printf '%s ' "$p" ;; esac
  done
}

# cap_ensure_packages LIST: installs what is missing when run as root; otherwise prints the
# one apt line to run and fails.
cap_ensure_packages() {
  missing=$(cap_missing_packages "$@")
  [ -z "$missing" ] && return 0
  needs_i386=
  case " $missing " in *":i386 "*) dpkg --print-foreign-architectures | grep -qx i386 || needs_i386=1 ;; esac
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: $missing" >&2
    if [ -n "$needs_i386" ]; then
      echo "run: sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y $missing" >&2
    else
      echo "run: sudo apt-get update && sudo apt-get install -y $missing" >&2
    fi
    return 1
  fi
  echo "installing: $missing"
  [ -n "$needs_i386" ] && dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}
