#!/usr/bin/env bash
# The Debian package as a user meets it: its name, control fields and contents; installed with apt
# (no download when its dependencies are there); the LV2 plug-in found by lilv in /usr/lib/lv2, both
# plug-in binaries answering a host's first questions, the programs running and the man pages
# (morvane-render(1), morvane(1)) opening; then purged, with none of its files left behind. Needs
# root, because it installs into /usr: without root it says so and skips. Whatever happens, it
# removes the package it installed.
#
# Usage: tests/package/deb_installs_and_removes.sh morvane_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/../..")

uri=https://quillfen.example/plugins/morvane
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
installed() {
    dpkg-query -W -f='${Status}' morvane 2>/dev/null | grep -q "ok installed"
}

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing the package needs root (run as root, as CI does)"
    exit 0
fi
if installed; then
    echo "FAILED: a morvane package is installed on this machine already; this check installs and"
    echo "removes its own copy, so remove that one first (apt purge morvane)"
    exit 1
fi

work=$(mktemp -d)
cleanup() {
    if installed; then
        echo "removing the package after a failure"
        dpkg --purge morvane >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- The file and its control fields.
version=$(sed -n 's/^project(Morvane VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "morvane_${version}_${arch}.deb" ] ||
    fail "the package is named $(basename "$deb"), not morvane_${version}_${arch}.deb"
[ "$(dpkg-deb -f "$deb" Package)" = morvane ] || fail "Package is not morvane"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The ones dpkg-shlibdeps finds in the binaries, and the X11 ones the framework opens by name.
depends_names=$(sed 's/, */\n/g' <<<"$depends" | awk '{ print $1 }')
for lib in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
    grep -qxF "$lib" <<<"$depends_names" || fail "Depends lacks $lib"
done

# --- Its contents: what a user expects, in the standard places, and nothing else.
dpkg-deb -c "$deb" >"$work/listing"
awk '{ print $6 }' "$work/listing" | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/paths"
expected=(
    /usr/bin/morvane
    /usr/bin/morvane-render
    /usr/lib/lv2/Morvane.lv2/libMorvane.so
    /usr/lib/lv2/Morvane.lv2/manifest.ttl
    /usr/lib/lv2/Morvane.lv2/dsp.ttl
    /usr/lib/lv2/Morvane.lv2/ui.ttl
    "/usr/lib/vst3/Morvane.vst3/Contents/$(uname -m)-linux/Morvane.so"
    /usr/share/doc/morvane/README.md
    /usr/share/doc/morvane/LICENSE
    /usr/share/doc/morvane/copyright
    /usr/share/doc/morvane/changelog.gz
    /usr/share/applications/morvane.desktop
)
[ -f "$source_dir/docs/manual.md" ] && expected+=(/usr/share/doc/morvane/manual.md)
for page in "$source_dir"/docs/*.[1-9]; do
    [ -f "$page" ] || continue
    name=$(basename "$page")
    expected+=("/usr/share/man/man${name##*.}/$name.gz")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" "$work/paths" || fail "the package lacks $path"
done
strays=$(grep -vE '^/usr(/bin(/morvane(-render)?)?|/lib(/lv2(/Morvane\.lv2(/.*)?)?|/vst3(/Morvane\.vst3(/.*)?)?)?|/share(/applications(/morvane\.desktop)?|/doc(/morvane(/.*)?)?|/man(/man[1-9](/[^/]+\.[1-9]\.gz)?)?)?)?)?$' "$work/paths" || true)
[ -z "$strays" ] || fail "files outside the expected places: $strays"
awk '$2 != "root/root"' "$work/listing" | grep . && fail "entries not owned by root/root"
awk '$1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x"' "$work/listing" | grep . && fail "programs not mode 755"
echo "contents: $(wc -l <"$work/paths") entries, checked for ${#expected[@]} expected files"

if ((failures)); then
    exit 1
fi

# --- Installed with apt, as a user would (Recommends left out so nothing needs downloading).
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=120 "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get install failed"; exit 1; }
installed || { fail "the package is not installed after apt-get install"; exit 1; }

# An LV2 host's view, without a user's own ~/.lv2 or LV2_PATH in the way.
plugins=$(env -u LV2_PATH HOME="$work" lv2ls)
grep -qxF "$uri" <<<"$plugins" || fail "lv2ls does not list $uri"
info=$(env -u LV2_PATH HOME="$work" lv2info "$uri" 2>&1 || true)
grep -qF "file:///usr/lib/lv2/Morvane.lv2/libMorvane.so" <<<"$info" || fail "lv2info does not show the installed binary"

# Both plug-in binaries load from where hosts look, with their dependencies, and answer as a host
# asks: the LV2 descriptor carries the URI, the VST3 factory offers Morvane as an audio module.
python3 - "$uri" "/usr/lib/vst3/Morvane.vst3/Contents/$(uname -m)-linux/Morvane.so" <<'EOF' || fail "a plug-in binary does not load or answer"
import ctypes, sys
uri, vst3_path = sys.argv[1].encode(), sys.argv[2]

class LV2Descriptor(ctypes.Structure):
    _fields_ = [("URI", ctypes.c_char_p)]
lv2 = ctypes.CDLL("/usr/lib/lv2/Morvane.lv2/libMorvane.so")
lv2.lv2_descriptor.restype = ctypes.POINTER(LV2Descriptor)
lv2.lv2_descriptor.argtypes = [ctypes.c_uint32]
descriptor = lv2.lv2_descriptor(0)
assert descriptor and descriptor.contents.URI == uri, "LV2 descriptor"

class PClassInfo(ctypes.Structure):
    _fields_ = [("cid", ctypes.c_char * 16), ("cardinality", ctypes.c_int32),
                ("category", ctypes.c_char * 32), ("name", ctypes.c_char * 64)]
vst3 = ctypes.CDLL(vst3_path)
vst3.ModuleEntry.restype = ctypes.c_bool
vst3.ModuleEntry.argtypes = [ctypes.c_void_p]
vst3.ModuleExit.restype = ctypes.c_bool
vst3.GetPluginFactory.restype = ctypes.c_void_p
assert vst3.ModuleEntry(None), "VST3 ModuleEntry"
factory = vst3.GetPluginFactory()
assert factory, "VST3 GetPluginFactory"
# IPluginFactory: FUnknown's three methods, then getFactoryInfo, countClasses, getClassInfo.
vtable = ctypes.cast(ctypes.cast(factory, ctypes.POINTER(ctypes.c_void_p))[0], ctypes.POINTER(ctypes.c_void_p))
release = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)(vtable[2])
count_classes = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p)(vtable[4])
get_class_info = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(PClassInfo))(vtable[5])
classes = []
for i in range(count_classes(factory)):
    info = PClassInfo()
    assert get_class_info(factory, i, ctypes.byref(info)) == 0, "VST3 getClassInfo"
    classes.append((info.category.decode(), info.name.decode()))
release(factory)
vst3.ModuleExit()
assert ("Audio Module Class", "Morvane") in classes, f"VST3 classes {classes}"
print("the plug-ins answer: LV2", uri.decode(), "and VST3", classes)
EOF
for program in /usr/bin/morvane /usr/bin/morvane-render; do
    missing=$(ldd "$program" | grep "not found" || true)
    [ -z "$missing" ] || fail "$program lacks a library: $missing"
done
for program in morvane morvane-render; do
    command -v "$program" >/dev/null || fail "$program is not on the PATH"
done
morvane-render --list-params >/dev/null || fail "morvane-render --list-params failed"

# Every manual page the sources hold (morvane-render(1), morvane(1)) opens with man.
if grep -qsE '^path-exclude=?/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "man pages not tried: dpkg on this machine is set to leave out /usr/share/man"
else
    for page in "$source_dir"/docs/*.[1-9]; do
        [ -f "$page" ] || continue
        name=$(basename "$page")
        name=${name%.*}
        man -w "$name" >/dev/null 2>&1 || { fail "man cannot find $name"; continue; }
        text=$(MANWIDTH=80 man -P cat "$name" 2>/dev/null || true)
        grep -q "^NAME" <<<"$text" && grep -qF "$name" <<<"$text" || fail "man $name shows no page"
        echo "man $name: $(wc -l <<<"$text") lines"
    done
fi

# --- Purged: nothing of it left.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=120 morvane >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "apt-get purge failed"; }
installed && fail "the package is still installed after apt-get purge"
left=$(grep -E '^/usr/(bin/morvane|lib/lv2/Morvane\.lv2|lib/vst3/Morvane\.vst3|share/applications/morvane|share/doc/morvane|share/man/.*\.gz$)' "$work/paths" |
       while read -r path; do [ -e "$path" ] && echo "$path"; done || true)
[ -z "$left" ] || fail "left behind after removal: $left"

if ((failures)); then
    exit 1
fi
echo "ok: morvane_${version}_${arch}.deb installs, is found where hosts look, and removes cleanly"
