#!/usr/bin/env bash
# Builds the Debian package build/qalservice_<version>_amd64.deb from the CMake
# install rules (packaging/CMakeLists.txt) and checks it with lintian, which
# must find nothing to say.
#
#   bash scripts/package.sh [build folder of the package, default build-package/]
#
# The package's programs are built apart from build/ because they read
# config.ini from /etc/qalservice and vendor libraries from /usr/lib/qalservice.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build-package}
out=$root/build
jobs=${QAL_JOBS:-$(nproc)}

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQAL_CONFIG_DIR=/etc/qalservice -DQAL_LIBRARY_DIR=/usr/lib/qalservice \
  -DQAL_BUILD_TESTS=OFF -DQAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target qalservice qalsofttoken qal-softtoken

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
stage=$dir/stage
rm -rf "$stage"
DESTDIR=$stage cmake --install "$dir" --strip >/dev/null
docdir=$stage/usr/share/doc/qalservice
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -d @"${SOURCE_DATE_EPOCH:-$(date +%s)}")/" \
  "$root/packaging/debian/changelog.in" | gzip -9n >"$docdir/changelog.gz"
# Manual pages are installed compressed, as Debian wants them.
find "$stage/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9nf {} +

# Modes as Debian wants them, whatever the umask of the build was.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/"*

# The shared libraries the programs need, as package dependencies.
mkdir -p "$dir/shlibs/debian"
printf 'Source: qalservice\n\nPackage: qalservice\nArchitecture: amd64\n' >"$dir/shlibs/debian/control"
depends=$(cd "$dir/shlibs" && dpkg-shlibdeps -O -e "$stage/usr/bin/qalservice" \
  -e "$stage/usr/bin/qal-softtoken" -e "$stage/usr/lib/qalservice/libqalsofttoken.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')

mkdir -p "$stage/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  "$root/packaging/debian/control.in" >"$stage/DEBIAN/control"
install -m 0644 "$root/packaging/debian/conffiles" "$stage/DEBIAN/conffiles"
install -m 0755 "$root/packaging/debian/postinst" "$root/packaging/debian/prerm" \
  "$root/packaging/debian/postrm" "$stage/DEBIAN/"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/qalservice_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: $deb"
if command -v lintian >/dev/null; then
  # Errors and warnings fail the build.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb"
fi
