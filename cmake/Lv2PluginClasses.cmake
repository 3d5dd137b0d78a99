# Script mode (cmake -DTTL=... -DCLASSES=... -P Lv2PluginClasses.cmake): adds LV2 plug-in classes to
# the plug-in's description in a bundle's dsp.ttl, which JUCE's juce_lv2_helper writes declaring only
# "a lv2:Plugin". CLASSES names lv2: classes, separated by commas: "DelayPlugin,ReverbPlugin".
# Fails when the file does not hold exactly one such declaration, so a framework whose helper writes
# the description differently is noticed at build time instead of shipping a plain lv2:Plugin.
if(NOT TTL OR NOT CLASSES)
    message(FATAL_ERROR "usage: cmake -DTTL=<dsp.ttl> -DCLASSES=<Class,...> -P Lv2PluginClasses.cmake")
endif()
string(REPLACE "," ";" CLASSES "${CLASSES}")

file(READ "${TTL}" text)

set(types "lv2:Plugin")
foreach(class IN LISTS CLASSES)
    string(APPEND types " , lv2:${class}")
endforeach()
set(plain "\n\ta lv2:Plugin ;\n")
set(classed "\n\ta ${types} ;\n")

string(FIND "${text}" "${classed}" done_at)
if(NOT done_at EQUAL -1)
    return()
endif()

string(FIND "${text}" "${plain}" first)
string(FIND "${text}" "${plain}" last REVERSE)
if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${TTL}: expected exactly one \"a lv2:Plugin ;\" line")
endif()

string(REPLACE "${plain}" "${classed}" text "${text}")
file(WRITE "${TTL}" "${text}")
