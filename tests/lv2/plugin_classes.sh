#!/bin/sh
# plugin_classes.sh BUNDLE URI: the built LV2 bundle describes the plug-in as a delay and a reverb
# plug-in, and lilv (the library LV2 hosts read bundles with) reads it as a delay plug-in, which is
# the one class it gives a plug-in. Exits 77 (skipped) without lilv's lv2info.
bundle=$1
uri=$2
ttl=$bundle/dsp.ttl
[ -f "$ttl" ] || { echo "no $ttl"; exit 1; }

grep -q '^@prefix lv2: *<http://lv2plug.in/ns/lv2core#> \.$' "$ttl" || { echo "lv2: is not LV2 core in $ttl"; exit 1; }
# The rdf:type line of the plug-in's own description: the block from "<URI>" to the next empty line,
# at its first indent.
types=$(awk -v subject="<$uri>" '$0 == subject { inside = 1; next }
                                 inside && /^$/ { exit }
                                 inside && /^\ta / { print }' "$ttl")
echo "the plug-in's types:$types"
for class in lv2:Plugin lv2:DelayPlugin lv2:ReverbPlugin; do
    echo "$types" | tr -s ' \t,;' '\n' | grep -qx "$class" || { echo "FAIL: $class is missing"; exit 1; }
done

command -v lv2info > /dev/null || { echo "lv2info is missing (lilv-utils): skipping the lilv check"; exit 77; }
# Only this bundle and LV2 core, which names the classes.
core=$(mktemp -d)
trap 'rm -rf "$core"' EXIT
ln -s /usr/lib/lv2/core.lv2 "$core/core.lv2"
class=$(LV2_PATH="$core:$(dirname "$bundle")" lv2info "$uri" | sed -n 's/^[[:space:]]*Class:[[:space:]]*//p' | head -n 1)
echo "lilv reads the class as: $class"
[ "$class" = "Delay Plugin" ] || { echo "FAIL: lilv does not read a delay plug-in"; exit 1; }
