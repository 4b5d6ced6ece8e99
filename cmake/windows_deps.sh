#!/usr/bin/env bash
# Builds the connector's third-party libraries for 64-bit Windows, static, from Debian's own source
# packages with the posix-thread mingw-w64 toolchain, into a sysroot the mingw preset uses.
#
# The sysroot is cached outside the checkout, keyed by the source package versions and this
# script, so only the first run on a machine pays for the build (about 20 minutes on 2 cores).
# build/windows-deps in the checkout is a link to it.
#
#   TAMRIN_WINDOWS_DEPS_CACHE  where sysroots are kept (default: /var/cache/tamrin-windows-deps
#                              for root, else ${XDG_CACHE_HOME:-~/.cache}/tamrin/windows-deps)
#   JOBS                       parallel compile jobs (default 2)
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
host=x86_64-w64-mingw32

# Debian source package of each library; the build order follows the dependencies.
# Asio comes from its binary package (header-only).
SOURCE_PACKAGES=(openssl gmp nettle libtasn1-6 gnutls28 ngtcp2 utf8proc fmtlib asio)
TOOLS=(autoconf automake libtool m4 gettext autopoint gperf bison dpkg-dev make perl pkg-config
  cmake ninja-build g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

log() { printf 'windows-deps: %s\n' "$*" >&2; }
die() {
  log "$*"
  exit 1
}

# --- Debian source lists ---------------------------------------------------------------------

has_source_lists() {
  grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}

# A deb-src twin of every deb822 stanza the machine already has, so the sources come from the
# same mirror and suites as its binaries.
enable_source_lists() {
  local twin=/etc/apt/sources.list.d/tamrin-deb-src.sources
  local tmp
  tmp=$(mktemp)
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ "$f" = "$twin" ] && continue
    awk '
      BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)[[:space:]]*Types:[^\n]*(^|[[:space:]])deb([[:space:]]|$)/ {
        out = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^[[:space:]]*Types:/) lines[i] = "Types: deb-src"
          if (lines[i] ~ /^[[:space:]]*#/) continue
          out = out lines[i] "\n"
        }
        printf "%s\n", out
      }' "$f" >>"$tmp"
  done
  [ -s "$tmp" ] || die "no deb822 entry in /etc/apt/sources.list.d/*.sources to copy for deb-src"
  $sudo install -m 644 "$tmp" "$twin"
  rm -f "$tmp"
  log "enabled Debian source lists in $twin"
  $sudo apt-get update -q || die "apt-get update failed"
}

missing_tools() {
  local p
  for p in "${TOOLS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

prepare_machine() {
  local updated=0
  if ! has_source_lists; then
    enable_source_lists
    updated=1
  fi
  local missing
  mapfile -t missing < <(missing_tools)
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    [ "$updated" -eq 1 ] || $sudo apt-get update -q || die "apt-get update failed"
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" ||
      die "could not install ${missing[*]}"
  fi
}

# --- Versions ----------------------------------------------------------------------------------

# Every version of a source package the lists know, newest first.
source_versions() {
  local -a versions=()
  local v i j t
  mapfile -t versions < <(apt-cache showsrc "$1" 2>/dev/null | awk -v p="$1" '
    /^Package:/ { ours = ($2 == p) }
    /^Version:/ && ours { print $2 }' | sort -u)
  # Insertion sort by Debian's own ordering.
  for ((i = 1; i < ${#versions[@]}; i++)); do
    t=${versions[i]}
    j=$((i - 1))
    while [ "$j" -ge 0 ] && dpkg --compare-versions "${versions[j]}" lt "$t"; do
      versions[j + 1]=${versions[j]}
      j=$((j - 1))
    done
    versions[j + 1]=$t
  done
  printf '%s\n' "${versions[@]}"
}

# Downloads and unpacks the newest version of a source package whose .dsc can be fetched (a
# security update's .dsc has been seen missing while the lists named it). Prints the version.
fetch_source() {
  local package=$1 dir=$2 version
  mkdir -p "$dir"
  while read -r version; do
    [ -n "$version" ] || continue
    rm -rf "$dir/tree"
    if (cd "$dir" && apt-get source -q --download-only "$package=$version" >download.log 2>&1); then
      local dsc="$dir/${package}_${version#*:}.dsc"
      if [ -f "$dsc" ] && dpkg-source -x "$dsc" "$dir/tree" >"$dir/unpack.log" 2>&1; then
        echo "$version"
        return 0
      fi
    fi
    log "$package $version could not be fetched; trying an older version"
  done < <(source_versions "$package")
  die "no version of the source package $package could be fetched"
}

# --- Builds ------------------------------------------------------------------------------------

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip
export CFLAGS="-O2" CXXFLAGS="-O2"

autotools_env() {
  export CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
}

build_openssl() {
  cd "$1"
  # Configure puts the cross prefix in front of the tools itself.
  env -u AR -u RANLIB -u CC -u CXX -u CFLAGS -u CXXFLAGS CC=gcc-posix CXX=g++-posix \
    ./Configure mingw64 no-shared no-tests --prefix="$prefix" --libdir=lib \
    --cross-compile-prefix=$host- >configure.log
  nice -n 10 make -j"$jobs" build_generated >/dev/null
  nice -n 10 make -j"$jobs" libcrypto.a >/dev/null
  install -m 644 libcrypto.a "$prefix/lib/"
  mkdir -p "$prefix/include/openssl"
  install -m 644 include/openssl/*.h "$prefix/include/openssl/"
  # Its own libcrypto.pc would name libssl and the programs, which are not built.
  cat >"$prefix/lib/pkgconfig/libcrypto.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: OpenSSL-libcrypto
Description: OpenSSL cryptography library, static, for Windows
Version: $(sed -n 's/^# define OPENSSL_VERSION_STR "\(.*\)"/\1/p' include/openssl/opensslv.h)
Libs: -L\${libdir} -lcrypto
Libs.private: -lws2_32 -lgdi32 -lcrypt32
Cflags: -I\${includedir}
EOF
}

build_gmp() {
  cd "$1"
  autotools_env
  # A Debian patch edits configure.ac.
  autoreconf -fi >autoreconf.log 2>&1
  ./configure --host=$host --prefix="$prefix" --libdir="$prefix/lib" --enable-static \
    --disable-shared >configure.log
  nice -n 10 make -j"$jobs" >build.log
  make install-libLTLIBRARIES >/dev/null
  install -m 644 gmp.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/gmp.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: GNU MP
Description: GNU multiple precision arithmetic library, static, for Windows
Version: $(sed -n 's/^#define __GNU_MP_VERSION[[:space:]]*\([0-9]*\).*/\1/p' gmp.h).$(sed -n 's/^#define __GNU_MP_VERSION_MINOR[[:space:]]*\([0-9]*\).*/\1/p' gmp.h).$(sed -n 's/^#define __GNU_MP_VERSION_PATCHLEVEL[[:space:]]*\([0-9]*\).*/\1/p' gmp.h)
Libs: -L\${libdir} -lgmp
Cflags: -I\${includedir}
EOF
}

build_nettle() {
  cd "$1"
  autotools_env
  ./configure --host=$host --prefix="$prefix" --libdir="$prefix/lib" --enable-static \
    --disable-shared --disable-documentation --disable-openssl >configure.log
  nice -n 10 make -j"$jobs" >build.log
  make install >/dev/null
}

build_libtasn1_6() {
  cd "$1"
  autotools_env
  ./configure --host=$host --prefix="$prefix" --libdir="$prefix/lib" --enable-static \
    --disable-shared --disable-doc >configure.log
  # Only the library; the programs and tests are not needed.
  nice -n 10 make -j"$jobs" -C lib >build.log
  make -C lib install >/dev/null
  [ -f "$prefix/lib/pkgconfig/libtasn1.pc" ] || make install-pkgconfigDATA >/dev/null
}

build_gnutls28() {
  cd "$1"
  autotools_env
  # As Debian's own rules do (its patches touch the build files): without the gettext 0.20 macros
  # the tree carries, and without the documentation tool.
  grep -rl gettext-0.20 m4/ | xargs -r rm -f
  GTKDOCIZE=true autoreconf -fi >autoreconf.log 2>&1
  ./configure --host=$host --prefix="$prefix" --libdir="$prefix/lib" --enable-static \
    --disable-shared --with-libgmp-prefix="$prefix" --without-p11-kit --disable-guile \
    --disable-doc --disable-tests --disable-tools --disable-cxx --disable-libdane \
    --with-included-unistring --without-idn --without-zlib --without-brotli --without-zstd \
    --without-tpm --without-tpm2 --disable-nls --disable-full-test-suite >configure.log
  nice -n 10 make -j"$jobs" >build.log
  make -C lib install >/dev/null
  # The installed header marks the library's variables (gnutls_free and its siblings) as DLL
  # imports on Windows; this library is static, so they are plain extern.
  local header="$prefix/include/gnutls/gnutls.h"
  grep -q '__declspec(dllimport)' "$header" || die "gnutls.h no longer has the dllimport marking"
  sed -i 's/__declspec(dllimport)//' "$header"
  cat >"$prefix/lib/pkgconfig/gnutls.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: GnuTLS
Description: Transport Security Layer implementation, static, for Windows
Version: $(sed -n 's/^#define GNUTLS_VERSION "\(.*\)"/\1/p' "$header")
Requires.private: nettle hogweed libtasn1 gmp
Libs: -L\${libdir} -lgnutls
Libs.private: -lws2_32 -latomic -ladvapi32 -lcrypt32 -lncrypt -lbcrypt
Cflags: -I\${includedir}
EOF
}

build_ngtcp2() {
  cd "$1"
  autotools_env
  cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=ON -DENABLE_SHARED_LIB=OFF -DENABLE_STATIC_LIB=ON \
    -DENABLE_LIB_ONLY=ON -DBUILD_TESTING=OFF >configure.log
  nice -n 10 cmake --build build -j"$jobs" >build.log
  cmake --install build >/dev/null
  local version
  version=$(sed -n 's/^#define NGTCP2_VERSION "\(.*\)"/\1/p' "$prefix/include/ngtcp2/version.h")
  # Its archives are named *_static.a and its headers want NGTCP2_STATICLIB from static users;
  # the generated .pc files say neither.
  [ -f "$prefix/lib/libngtcp2_static.a" ] || die "libngtcp2_static.a was not installed"
  [ -f "$prefix/lib/libngtcp2_crypto_gnutls_static.a" ] ||
    die "libngtcp2_crypto_gnutls_static.a was not installed"
  cat >"$prefix/lib/pkgconfig/libngtcp2.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: ngtcp2
Description: QUIC protocol library, static, for Windows
Version: $version
Libs: -L\${libdir} -lngtcp2_static
Libs.private: -lws2_32
Cflags: -I\${includedir} -DNGTCP2_STATICLIB
EOF
  cat >"$prefix/lib/pkgconfig/libngtcp2_crypto_gnutls.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: ngtcp2_crypto_gnutls
Description: ngtcp2's GnuTLS crypto helper, static, for Windows
Version: $version
Requires: libngtcp2 gnutls
Libs: -L\${libdir} -lngtcp2_crypto_gnutls_static
Cflags: -I\${includedir} -DNGTCP2_STATICLIB
EOF
}

build_utf8proc() {
  cd "$1"
  nice -n 10 $CC -O2 -DUTF8PROC_STATIC -c utf8proc.c -o utf8proc.o
  rm -f libutf8proc.a
  $AR rcs libutf8proc.a utf8proc.o
  install -m 644 libutf8proc.a "$prefix/lib/"
  install -m 644 utf8proc.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libutf8proc
Description: Unicode normalization, case folding and grapheme breaks, static, for Windows
Version: $(sed -n 's/^#define UTF8PROC_VERSION_MAJOR \([0-9]*\)/\1/p' utf8proc.h).$(sed -n 's/^#define UTF8PROC_VERSION_MINOR \([0-9]*\)/\1/p' utf8proc.h).$(sed -n 's/^#define UTF8PROC_VERSION_PATCH \([0-9]*\)/\1/p' utf8proc.h)
Libs: -L\${libdir} -lutf8proc
Cflags: -I\${includedir} -DUTF8PROC_STATIC
EOF
}

# fmt is used header-only.
build_fmtlib() {
  cd "$1"
  cp -r include/fmt "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/fmt.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: fmt
Description: formatting library, header-only, for Windows
Version: $(sed -n 's/^#define FMT_VERSION \([0-9]*\)/\1/p' include/fmt/core.h)
Libs:
Cflags: -I\${includedir} -DFMT_HEADER_ONLY
EOF
}

# Standalone Asio is header-only; the headers of Debian's libasio-dev serve Windows as they are
# (the registry here serves its binary package where the source tarball may be missing).
build_asio() {
  local dir=$1
  [ -f "$dir/usr/include/asio.hpp" ] || die "asio.hpp not in the libasio-dev package"
  cp -r "$dir/usr/include/asio.hpp" "$dir/usr/include/asio" "$prefix/include/"
}

write_toolchain() {
  cat >"$prefix/toolchain.cmake" <<EOF
# Cross-building for 64-bit Windows against the libraries of this sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH \${CMAKE_CURRENT_LIST_DIR} /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} \${CMAKE_CURRENT_LIST_DIR}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
EOF
}

# --- Main --------------------------------------------------------------------------------------

prepare_machine

if [ -n "${TAMRIN_WINDOWS_DEPS_CACHE:-}" ]; then
  cache=$TAMRIN_WINDOWS_DEPS_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/tamrin-windows-deps
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/tamrin/windows-deps
fi

# The key: the newest version the lists name for each source package, the compiler, and the
# recipe's own version, raised whenever a build step above changes what it produces.
recipe=1
declare -A newest=()
manifest=""
for package in "${SOURCE_PACKAGES[@]}"; do
  if [ "$package" = asio ]; then
    newest[$package]=$(apt-cache policy libasio-dev | awk '/Candidate:/ { print $2 }')
  else
    newest[$package]=$(source_versions "$package" | sed -n 1p)
  fi
  [ -n "${newest[$package]}" ] || die "the source lists do not name the package $package"
  manifest+="$package ${newest[$package]}"$'\n'
done
manifest+="compiler $($host-gcc-posix -dumpversion)"$'\n'
manifest+="recipe $recipe"$'\n'
key=$(printf '%s' "$manifest" | sha256sum | cut -c1-16)
sysroot=$cache/$key

link_checkout() {
  mkdir -p "$checkout/build"
  ln -sfn "$sysroot" "$checkout/build/windows-deps"
  log "sysroot $sysroot (build/windows-deps)"
}

if [ -f "$sysroot/VERSIONS" ]; then
  link_checkout
  exit 0
fi

log "building into $sysroot"
work=$cache/work-$key
prefix=$work/prefix
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
write_toolchain
# apt-get source downloads as the _apt user where it can.
chmod 755 "$cache" "$work" 2>/dev/null || true

for package in "${SOURCE_PACKAGES[@]}"; do
  stamp=$work/$package.done
  [ -f "$stamp" ] && continue
  start=$(date +%s)
  rm -rf "${work:?}/src/$package"
  if [ "$package" = asio ]; then
    version=${newest[asio]}
    mkdir -p "$work/src/asio"
    (cd "$work/src/asio" && apt-get download -q "libasio-dev=$version" >download.log 2>&1 &&
      dpkg-deb -x libasio-dev_*.deb tree) || die "could not download libasio-dev $version"
  else
    version=$(fetch_source "$package" "$work/src/$package")
  fi
  log "$package $version"
  # In the background so that errexit holds inside the build (an if or ! would switch it off).
  (build_"${package//-/_}" "$work/src/$package/tree") >"$work/$package.log" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$work/$package.log" >&2
    die "$package failed; its log is $work/$package.log and the tree $work/src/$package/tree"
  fi
  echo "$package $version $(($(date +%s) - start))s" >"$stamp"
  log "$package done in $(($(date +%s) - start)) s"
done

# Debug information is most of the size (Nettle compiles with -ggdb3 whatever it is told).
find "$prefix/lib" -name '*.a' -exec "$STRIP" --strip-debug {} +
rm -rf "$prefix/lib"/*.la "$prefix/share/man" "$prefix/share/info" "$prefix/bin"
cat "$work"/*.done >"$prefix/VERSIONS"
printf '%s' "$manifest" >"$prefix/KEY"
rm -rf "$sysroot"
mv "$prefix" "$sysroot"
# The toolchain file finds the sysroot from its own place, but the .pc files name it.
grep -rl "$prefix" "$sysroot/lib/pkgconfig" | xargs -r sed -i "s|$prefix|$sysroot|g"
rm -rf "$work"
link_checkout
