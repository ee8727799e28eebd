# Checks of a built cardsocket package that need no installation, shared by
# scripts/package-check.sh (the package of this machine) and
# scripts/platforms.sh (the arm64 package and the one for the next Debian).
# Source it; every function prints what is wrong and returns non-zero.

# What every package holds, whatever its architecture: the service and its
# templates in the application directory, its link on the PATH, the seat's
# access rule, the user unit, the autostart entry, the loopback policy, the
# client, the simulated reader and its deck.
pkg_required_files=(
  ./opt/cardsocket/bin/cardsocket
  ./opt/cardsocket/bin/cardsocket-request
  ./opt/cardsocket/bin/front.jpg
  ./opt/cardsocket/bin/back.jpg
  ./usr/bin/cardsocket
  ./lib/udev/rules.d/70-cardsocket.rules
  ./usr/lib/systemd/user/cardsocket.service
  ./etc/xdg/autostart/cardsocket.desktop
  ./etc/cardsocket/policy.json
  ./opt/cardsocket/lib/libcardsocket-sim.so
  ./opt/cardsocket/share/decks/demo.json
)

# The package's file list as "mode owner path[ -> target]", without sizes
# and dates, which differ between builds and architectures.
pkg_listing() {
  dpkg-deb --contents "$1" | awk '{ $3 = ""; $4 = ""; $5 = ""; print }' | tr -s ' ' | sort
}

# The multiarch triplet of a Debian architecture (amd64 -> x86_64-linux-gnu).
pkg_triplet() {
  dpkg-architecture -qDEB_HOST_MULTIARCH -a"$1" 2>/dev/null
}

# The ELF machine name readelf gives for a Debian architecture.
pkg_elf_machine() {
  case $1 in
    amd64) echo 'Advanced Micro Devices X86-64' ;;
    arm64) echo AArch64 ;;
    *) return 1 ;;
  esac
}

# pkg_check_contents DEB ARCH: layout, conffile, maintainer scripts, the
# unit and autostart entry, and binaries built for ARCH.
pkg_check_contents() {
  local deb=$1 arch=$2 listing f failed=0
  [[ $(dpkg-deb --field "$deb" Architecture) == "$arch" ]] ||
    { echo "$deb: architecture $(dpkg-deb --field "$deb" Architecture), want $arch"; return 1; }
  listing=$(pkg_listing "$deb")
  for f in "${pkg_required_files[@]}"; do
    grep -q " ${f}\( ->.*\)\?$" <<<"$listing" || { echo "$deb: missing $f"; failed=1; }
  done
  grep -q ' \./usr/bin/cardsocket -> /opt/cardsocket/bin/cardsocket$' <<<"$listing" ||
    { echo "$deb: /usr/bin/cardsocket is not the link to the application directory"; failed=1; }
  # The loopback-only policy is the administrator's file: upgrades keep edits.
  dpkg-deb --info "$deb" conffiles 2>/dev/null | grep -qx /etc/cardsocket/policy.json ||
    { echo "$deb: /etc/cardsocket/policy.json is not a conffile"; failed=1; }
  for f in postinst prerm postrm; do
    dpkg-deb --info "$deb" "$f" >/dev/null 2>&1 || { echo "$deb: no $f"; failed=1; }
  done
  dpkg-deb --info "$deb" postinst | grep -q 'systemctl --global enable cardsocket.service' ||
    { echo "$deb: postinst does not enable the user unit"; failed=1; }

  local tmp
  tmp=$(mktemp -d)
  dpkg-deb -x "$deb" "$tmp"
  grep -q 'ATTR{idVendor}=="072f", ATTR{idProduct}=="90d5", TAG+="uaccess"' \
    "$tmp/lib/udev/rules.d/70-cardsocket.rules" || { echo "$deb: the udev rule lost the seat's access"; failed=1; }
  grep -qx 'ExecStart=/opt/cardsocket/bin/cardsocket' "$tmp/usr/lib/systemd/user/cardsocket.service" &&
    grep -qx 'WantedBy=graphical-session.target' "$tmp/usr/lib/systemd/user/cardsocket.service" ||
    { echo "$deb: the user unit does not start the service with the session"; failed=1; }
  grep -qx 'Exec=/opt/cardsocket/bin/cardsocket' "$tmp/etc/xdg/autostart/cardsocket.desktop" ||
    { echo "$deb: the autostart entry does not start the service"; failed=1; }
  grep -q '"listen": *"loopback"' "$tmp/etc/cardsocket/policy.json" ||
    { echo "$deb: the installed policy is not loopback only"; failed=1; }
  for f in front.jpg back.jpg; do
    # A JPEG begins with its start-of-image marker.
    [[ $(head -c2 "$tmp/opt/cardsocket/bin/$f" | od -An -tx1 | tr -d ' ') == ffd8 ]] ||
      { echo "$deb: template $f is no JPEG"; failed=1; }
  done
  local machine
  machine=$(pkg_elf_machine "$arch")
  for f in opt/cardsocket/bin/cardsocket opt/cardsocket/bin/cardsocket-request opt/cardsocket/lib/libcardsocket-sim.so; do
    readelf -h "$tmp/$f" 2>/dev/null | grep -q "Machine: *$machine\$" ||
      { echo "$deb: /$f is not built for $arch"; failed=1; }
  done
  rm -rf "$tmp"
  return $failed
}

# pkg_check_depends DEB ARCH [ROOT]: every library a binary of the package
# links is owned by a package named in Depends, looked up in the dpkg
# database of ROOT (default /, where ARCH's libraries are installed), and
# the libraries are named with the versions dpkg-shlibdeps gives them.
pkg_check_depends() {
  local deb=$1 arch=$2 root=${3:-/} depends tmp soname owner failed=0 triplet
  triplet=$(pkg_triplet "$arch")
  depends=$(dpkg-deb --field "$deb" Depends)
  echo "Depends: $depends"
  tmp=$(mktemp -d)
  dpkg-deb -x "$deb" "$tmp"
  local names
  names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:.*//; s/ //g' | sort -u)
  for soname in $(find "$tmp" -type f -exec sh -c 'readelf -h "$1" >/dev/null 2>&1 && readelf -d "$1"' _ {} \; |
                  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
    owner=$(dpkg-query --admindir="$root/var/lib/dpkg" -S "*/$triplet/$soname" 2>/dev/null |
            sed -n "s/^\([^:,]*\)\(:$arch\)\?: .*/\1/p" | head -n1)
    if [[ -z $owner ]]; then
      echo "$deb: no package of $arch holds $soname"; failed=1
    elif ! grep -qx "$owner" <<<"$names"; then
      echo "$deb: links $soname of $owner, which Depends does not name"; failed=1
    elif ! grep -Eq "(^|[,|] )$(sed 's/[.+]/\\&/g' <<<"$owner") \(>= [^)]+\)" <<<"$depends"; then
      echo "$deb: $owner is named without the version its symbols need"; failed=1
    fi
  done
  rm -rf "$tmp"
  return $failed
}
