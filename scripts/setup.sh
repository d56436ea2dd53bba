#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Idempotent and quiet when nothing is
# missing. Server packages are installed without letting their services start: the tests start their
# own servers on loopback ports, and a distribution daemon on port 21, 22 or 80 would be in the way.
# It never stops a process: on a developer's machine a running sshd or web server is theirs.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  clang libclang-rt-14-dev
  libssh2-1-dev libssl-dev libcurl4-openssl-dev libxml2-dev nlohmann-json3-dev rapidjson-dev libsecret-1-dev
  qt6-base-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  curl bash e2fsprogs fuse2fs fuse3
  openssh-server openssh-client vsftpd apache2 apache2-utils openssl
  dbus gnome-keyring libsecret-tools
  xvfb xauth  # scripts/screenshots.sh renders the windows on a virtual display
  lftp rclone procps psmisc time iproute2
  # run-time libraries of the unpacked ProFTPD below
  libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23 libcap2 libidn2-0
)

# ProFTPD and vsftpd conflict as Debian packages (both provide ftp-server), yet the tests need both.
# ProFTPD is therefore unpacked from its Debian packages into a folder of its own and run from there.
proftpd_root=/opt/tarnwick-test/proftpd
install_proftpd() {
  [[ -x "$proftpd_root/usr/sbin/proftpd" && -e "$proftpd_root/usr/lib/proftpd/mod_tls.so" ]] && return 0
  local downloads
  downloads=$(mktemp -d)
  chmod 0755 "$downloads" # apt fetches as the unprivileged _apt user
  (cd "$downloads" && apt-get download -qq proftpd-core proftpd-mod-crypto >/dev/null)
  mkdir -p "$proftpd_root"
  for deb in "$downloads"/*.deb; do dpkg -x "$deb" "$proftpd_root"; done
  rm -rf "$downloads"
}

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  install_proftpd
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "setup.sh: missing packages: ${missing[*]}; run as root to install them" >&2
  exit 1
fi

echo "setup.sh: installing ${missing[*]}"
# Keep package scripts from starting daemons while we install: Debian's maintainer scripts start
# services through invoke-rc.d, which asks this policy first. An administrator's own policy stays.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [[ ! -e "$policy" ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 0755 "$policy"
  created_policy=1
fi
trap '[[ $created_policy -eq 1 ]] && rm -f "$policy"' EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

install_proftpd
