#!/usr/bin/env bash
# Builds the Windows (mingw-w64) forms of the project's dependencies from Debian's
# own source packages: libevent, jsoncpp, Crypto++, OpenSSL and googletest, all
# static. Usage: build-windows-deps.sh DEPS_DIR | --sources
#
# --sources only makes sure that apt can fetch the source packages (the one
# step that changes apt's lists), so that a caller can do that first and the
# builds later, beside work that must not meet another apt or dpkg.
#
# Each one is installed into DEPS_DIR/<name>/ and kept there with a key made of
# its source package version, the compiler's package version and its recipe
# below; a later run with the same key reuses it, so a fresh clone builds them
# once. Prints nothing on success but one line per dependency; a failing build
# leaves its log in DEPS_DIR/<name>.log and ends the run with a non-zero exit.
# The packages (mingw-w64, dpkg-dev) come from scripts/packages-windows.txt.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sources_only=
if [[ "$1" == --sources ]]; then sources_only=1; else deps=$(mkdir -p "$1" && cd "$1" && pwd); fi
jobs=${QAL_JOBS:-$(nproc)}
triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
export CC=$triplet-gcc-posix CXX=$triplet-g++-posix

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
source "$(dirname "${BASH_SOURCE[0]}")/apt-run.sh"

# apt-get source needs a deb-src entry; Debian's images carry only "deb" ones. The
# security archive is left out: not every mirror serves its source packages.
deb_src_file=/etc/apt/sources.list.d/qal-deb-src.sources
deb_src='Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
ensure_deb_src() {
  if [[ -f "$deb_src_file" ]]; then
    [[ "$(cat "$deb_src_file")" == "$deb_src" ]] && return 0
  elif apt-get source --print-uris -qq libevent >/dev/null 2>&1; then
    return 0
  fi
  echo "windows deps: adding Debian's bookworm source entries to apt"
  printf '%s\n' "$deb_src" | "${sudo_cmd[@]}" tee "$deb_src_file" >/dev/null
  apt_run update -q >/dev/null
}

# The version apt-get source would fetch for a source package.
source_version() {
  apt-get source --print-uris -qq "$1" | awk -v p="$1_" '
    substr($2, 1, length(p)) == p && $2 ~ /\.dsc$/ { print substr($2, length(p) + 1, length($2) - length(p) - 4); exit }' 
}

# Unpacks source package $1 at version $2 into $3 (replacing what was there).
fetch_source() {
  local pkg=$1 ver=$2 dir=$3 tmp
  tmp=$(mktemp -d "$deps/src.XXXXXX")
  (cd "$tmp" && apt-get source -qq "$pkg=$ver")
  rm -rf "$dir"
  mv "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dir"
  rm -rf "$tmp"
}

cmake_dep() {  # cmake_dep SRC BUILD PREFIX [cmake args...]
  local src=$1 build=$2 prefix=$3
  shift 3
  cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$build" -j"$jobs"
  cmake --install "$build"
}

# Each recipe builds source folder $1 into prefix $2.
build_libevent() {
  cmake_dep "$1" "$1/_build" "$2" -DEVENT__LIBRARY_TYPE=STATIC -DEVENT__DISABLE_OPENSSL=ON \
    -DEVENT__DISABLE_MBEDTLS=ON -DEVENT__DISABLE_TESTS=ON -DEVENT__DISABLE_REGRESS=ON \
    -DEVENT__DISABLE_SAMPLES=ON -DEVENT__DISABLE_BENCHMARK=ON
  # Its .pc files write "-Lws2_32" where "-lws2_32" is meant, and a static-only
  # install needs the system libraries on the Libs line itself.
  local pc
  for pc in "$2"/lib/pkgconfig/libevent*.pc; do
    sed -i -e 's/-L\(ws2_32\|shell32\|advapi32\|iphlpapi\|bcrypt\)\b/-l\1/g' "$pc"
    local private
    private=$(sed -n 's/^Libs.private:[[:space:]]*//p' "$pc")
    sed -i -e "s|^Libs:\(.*\)|Libs:\1 $private|" -e '/^Libs.private:/d' "$pc"
  done
}

build_jsoncpp() {
  cmake_dep "$1" "$1/_build" "$2" -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON \
    -DJSONCPP_WITH_CMAKE_PACKAGE=ON
}

# Only the parts of Crypto++ that the programs link, not its whole library: the
# archive members that linking the service and its tests against the whole
# library pulls in (the linker's map, -Wl,-Map, lists them). A program that
# needs another part fails to link, naming the symbol; add its file here.
build_cryptopp() {
  local objects=(algparam allocate asn base64 basecode cpu cryptlib des dessp dll ec2n ecp filters fips140
    gf2n gf2n_simd gfpcrypt hex hmac hrtimer integer iterhash misc modes mqueue nbtheory oaep osrng pubkey
    queue randpool rdtables rijndael rijndael_simd rng sha sha_simd sse_simd)
  objects=("${objects[@]/%/.o}")
  make -C "$1" -f GNUmakefile -j"$jobs" CXX="$CXX" AR=$triplet-ar RANLIB=$triplet-ranlib \
    CXXFLAGS="-DNDEBUG -O2" "${objects[@]}"
  (cd "$1" && $triplet-ar rcs libcrypto++.a "${objects[@]}")
  make -C "$1" -f GNUmakefile install-lib PREFIX="$2" CXX="$CXX" AR=$triplet-ar RANLIB=$triplet-ranlib
  # Debian's patches name the headers' folder crypto++; like Debian's own package,
  # offer it as cryptopp too, the name the sources include.
  ln -sfn crypto++ "$2/include/cryptopp"
  # The install step writes no .pc file; the project finds Crypto++ through one.
  mkdir -p "$2/lib/pkgconfig"
  cat > "$2/lib/pkgconfig/libcrypto++.pc" <<EOF
prefix=$2
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ class library (static, mingw-w64)
Version: ${3}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lcrypto++ -lws2_32
EOF
}

# libcrypto alone (nothing links libssl), without the algorithms and protocols
# no program uses, and without its modules, engines and programs.
build_openssl() {
  (cd "$1" && ./Configure mingw64 no-shared no-tests no-module no-legacy no-engine no-dso \
      no-comp no-ocsp no-cms no-ts no-ct no-srp no-cmp no-ec2m no-ui-console \
      no-camellia no-idea no-seed no-aria no-bf no-cast no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 \
      no-whirlpool no-rmd160 no-siphash no-sm4 no-gost \
      --prefix="$2" --libdir=lib --openssldir="$2/ssl" CC="$CC" CXX="$CXX" AR=$triplet-ar \
      RANLIB=$triplet-ranlib RC=$triplet-windres)
  make -C "$1" -j"$jobs" build_generated
  make -C "$1" -j"$jobs" libcrypto.a
  mkdir -p "$2/include" "$2/lib"
  cp -r "$1/include/openssl" "$2/include/"
  cp "$1/libcrypto.a" "$2/lib/"
}

# GoogleTest without GoogleMock, which no test uses (its libraries would build
# GoogleTest's sources twice more).
build_googletest() {
  cmake_dep "$1" "$1/_build" "$2" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# dep NAME SOURCE_PACKAGE: builds one dependency unless its key is unchanged.
dep() {
  local name=$1 pkg=$2 ver key prefix=$deps/$1 log=$deps/$1.log
  ver=$(source_version "$pkg")
  [[ -n "$ver" ]] || { echo "windows deps: apt knows no source package $pkg" >&2; return 1; }
  key="$pkg $ver; $(dpkg-query -W -f '${Version}' g++-mingw-w64-x86-64-posix);"
  key+=" $(declare -f "build_$name" | cat - "$toolchain" | sha1sum | cut -c1-12)"
  if [[ -f "$prefix/.key" && "$(cat "$prefix/.key")" == "$key" ]]; then
    echo "windows deps: $name ($pkg $ver) cached"
    return 0
  fi
  local start=$SECONDS
  rm -rf "$prefix"
  # A subshell of its own, outside any condition, so that set -e ends the recipe at its first failure.
  set +e
  (
    set -e
    fetch_source "$pkg" "$ver" "$deps/src-$name"
    "build_$name" "$deps/src-$name" "$prefix" "${ver%%[-+]*}"
  ) >"$log" 2>&1
  local rc=$?
  set -e
  if ((rc != 0)); then
    echo "windows deps: building $name ($pkg $ver) failed; see $log" >&2
    return 1
  fi
  echo "$key" > "$prefix/.key"
  rm -rf "$deps/src-$name"
  echo "windows deps: $name ($pkg $ver) built in $((SECONDS - start)) s"
}

ensure_deb_src
[[ -z "$sources_only" ]] || exit 0
pids=()
for pair in libevent:libevent jsoncpp:libjsoncpp cryptopp:libcrypto++ openssl:openssl googletest:googletest; do
  dep "${pair%%:*}" "${pair#*:}" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
