#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need.
# Idempotent: runs apt-get only when something is missing, and says nothing
# when everything is present.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libpoco-dev libssl-dev zlib1g-dev libexpat1-dev libpcre2-dev
  qt6-base-dev
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
  libtiff-dev liburiparser-dev portaudio19-dev libboost-dev gsoap libgsoap-dev
  libtomlplusplus-dev libmagic-dev libopenjp2-7-dev
  libfreetype-dev fonts-inconsolata
  # peers and test helpers
  ffmpeg mediainfo libxml2-utils python3 curl procps iproute2 util-linux openssl tesseract-ocr libtiff-tools strace
  python3-aiosmtpd swaks libnet-ssleay-perl libio-socket-ssl-perl
  libzvbi-dev libopenjp2-tools grokj2k-tools iso-codes
  python3-botocore awscli nodejs
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# npm comes with some builds of nodejs; Debian's own package only when not.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Test peers from the npm registry, at pinned versions, under build/peers.
top=$(cd "$(dirname "$0")/.." && pwd)
peers=${VORLAN_BUILD:-$top/build}/peers
s3rver_version=3.7.1
if [ "$(node -p "require('$peers/node_modules/s3rver/package.json').version" 2>/dev/null)" != "$s3rver_version" ]; then
  echo "installing s3rver $s3rver_version into $peers"
  mkdir -p "$peers"
  npm install --prefix "$peers" --no-audit --no-fund --silent "s3rver@$s3rver_version" >/dev/null
fi
